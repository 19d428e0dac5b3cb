// quorvane-send signs in to the service with -u/--user, --netrc and --netrc-file, as curl does:
// credentials that work, credentials the service refuses (the 401 failure, after one try),
// none at all; a password never shown, and blanked in the process's argument list.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "Base64.h"
#include "MockServiceProcess.h"
#include "NtlmServer.h"
#include "RawHttpServer.h"
#include "SignInServer.h"
#include "TempFolder.h"
#include "TriggerReplies.h"

namespace {

using testsupport::Base64;
using testsupport::NtlmServer;
using testsupport::RawHttpServer;
using testsupport::SignInResponder;
using testsupport::TRawReply;
using testsupport::TSignInScheme;

const std::string kUser = "operator";
const std::string kPassword = "pw-R1ght-7c";
const std::string kWrongPassword = "pw-Wr0ng-7c";

ProcessResult RunSend(const std::vector<std::string>& arguments) {
    return RunProgram(BuiltProgram("quorvane-send"), arguments);
}

// The body quorvane-send posts for --text x, as a plain service receives it: the NTLM server
// checks that the signed-in request carries it whole.
const std::string& BodyOfTextX() {
    static const std::string body = [] {
        RawHttpServer plain;
        plain.Push(TRawReply::Close(TriggerReply(0)));
        RunSend({"--address", plain.Url("/soap"), "--text", "x"});
        const std::string request = plain.WaitForRequest(0).value_or("");
        return request.substr(request.find("\r\n\r\n") + 4);
    }();
    return body;
}

// The service of a case: Basic or Digest sign-in, or NTLM's handshake when `ntlm`.
struct TSignInServer {
    explicit TSignInServer(TSignInScheme scheme, bool ntlm = false) {
        server.SetResponder(SignInResponder(scheme, {kUser, kPassword}, TriggerReply(0)));
        if (ntlm) {
            NtlmServer::TOptions options;
            options.UserName = kUser;
            options.Password = kPassword;
            options.ExpectedBody = BodyOfTextX();
            options.ResponseBody = TriggerEnvelope(0, "");
            ntlmServer.emplace(options);
        }
    }
    std::string Address() const {
        return ntlmServer ? ntlmServer->Url("/soap") : server.Url("/soap");
    }
    std::size_t RequestCount() {
        return ntlmServer ? ntlmServer->Raw().RequestCount() : server.RequestCount();
    }
    RawHttpServer server;
    std::optional<NtlmServer> ntlmServer;
};

// What a password must never show as: itself, or inside a Basic sign-in.
void ExpectNoPassword(const ProcessResult& run) {
    for (const std::string& password : {kPassword, kWrongPassword}) {
        for (const std::string& secret : {password, Base64(kUser + ":" + password)}) {
            EXPECT_EQ(run.Stdout.find(secret), std::string::npos) << run.Stdout;
            EXPECT_EQ(run.Stderr.find(secret), std::string::npos) << run.Stderr;
        }
    }
}

struct TSignInCase {
    const char* Name;
    TSignInScheme Scheme = TSignInScheme::Basic;
    bool Ntlm = false;  // the service signs in with NTLM instead
    // "{netrc}" stands for the netrc file written from `Netrc`.
    std::vector<std::string> Arguments;
    std::string Netrc{};
    bool SignedIn = true;
    // Requests the service gets: the demand and, with credentials, one signed-in try.
    size_t Requests = 2;
};

TEST(SendSignIn, SignsInOnceWithTheCredentialsGiven) {
    const std::string netrc127 = "machine 127.0.0.1 login " + kUser + " password " + kPassword;
    const std::vector<TSignInCase> cases = {
        {.Name = "basic, --user", .Arguments = {"--user", kUser + ":" + kPassword}},
        {.Name = "basic, -u", .Arguments = {"-u", kUser + ":" + kPassword}},
        {.Name = "digest, --user",
         .Scheme = TSignInScheme::Digest,
         .Arguments = {"--user", kUser + ":" + kPassword}},
        {.Name = "ntlm, --user",
         .Ntlm = true,
         .Arguments = {"--user", kUser + ":" + kPassword},
         .Requests = 3},
        {.Name = "basic, --netrc-file",
         .Arguments = {"--netrc-file", "{netrc}"},
         .Netrc = netrc127},
        {.Name = "digest, --netrc-file",
         .Scheme = TSignInScheme::Digest,
         .Arguments = {"--netrc-file", "{netrc}"},
         .Netrc = netrc127},
        {.Name = "netrc: another machine first, then the default",
         .Arguments = {"--netrc-file", "{netrc}"},
         .Netrc = "machine example.org login x password y\n"
                  "default login " +
                  kUser + " password \"" + kPassword + "\"\n"},
        {.Name = "--user names the login, the netrc file has its password",
         .Arguments = {"--user", kUser, "--netrc-file", "{netrc}"},
         .Netrc = "machine 127.0.0.1 login someone password else\n" + netrc127},
        {.Name = "--user wins over the netrc file",
         .Arguments = {"--netrc-file", "{netrc}", "--user", kUser + ":" + kPassword},
         .Netrc = "machine 127.0.0.1 login " + kUser + " password " + kWrongPassword},
        {.Name = "basic, wrong password",
         .Arguments = {"--user", kUser + ":" + kWrongPassword},
         .SignedIn = false},
        {.Name = "digest, wrong password",
         .Scheme = TSignInScheme::Digest,
         .Arguments = {"--user", kUser + ":" + kWrongPassword},
         .SignedIn = false},
        {.Name = "ntlm, wrong password",
         .Ntlm = true,
         .Arguments = {"--user", kUser + ":" + kWrongPassword},
         .SignedIn = false,
         .Requests = 3},
        {.Name = "netrc, wrong password",
         .Arguments = {"--netrc-file", "{netrc}"},
         .Netrc = "machine 127.0.0.1 login " + kUser + " password " + kWrongPassword,
         .SignedIn = false},
        {.Name = "no credentials", .Arguments = {}, .SignedIn = false, .Requests = 1},
        {.Name = "a netrc file without the host",
         .Arguments = {"--netrc-file", "{netrc}"},
         .Netrc = "machine example.org login " + kUser + " password " + kPassword,
         .SignedIn = false,
         .Requests = 1},
    };
    for (const TSignInCase& c : cases) {
        for (const bool verboseJson : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (verboseJson ? ", -v --json" : ""));
            TTempFolder folder;
            const std::string netrc = folder.Write("netrc", c.Netrc);
            TSignInServer service(c.Scheme, c.Ntlm);
            // A bound on the time: sending refused credentials again and again would go on.
            std::vector<std::string> arguments = {"--address", service.Address(), "--text",
                                                  "x",         "--max-time",      "20"};
            if (verboseJson) arguments.insert(arguments.end(), {"-v", "--json"});
            for (const std::string& argument : c.Arguments) {
                arguments.push_back(argument == "{netrc}" ? netrc : argument);
            }
            const ProcessResult run = RunSend(arguments);

            ExpectNoPassword(run);
            EXPECT_EQ(service.RequestCount(), c.Requests);
            if (service.ntlmServer) {
                EXPECT_EQ(service.ntlmServer->Faults(), std::vector<std::string>{});
            }
            if (c.SignedIn) {
                EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
                if (!verboseJson) {
                    EXPECT_EQ(run.Stdout, "OK\n");
                }
                continue;
            }
            // The service's refusal, as without credentials: no loop of tries.
            EXPECT_EQ(run.ExitCode, 2) << run.Stderr;
            const std::string refusal = "Unauthorized (401) - '" + service.Address() + "'";
            if (verboseJson) {
                EXPECT_NE(run.Stdout.find(refusal), std::string::npos) << run.Stdout;
            } else {
                EXPECT_EQ(run.Stdout, "");
                EXPECT_NE(run.Stderr.find(refusal), std::string::npos) << run.Stderr;
            }
        }
    }
}

// --max-time bounds the whole send, every sign-in round together: two rounds that each take
// less than the limit, but more together, end in its failure.
TEST(SendSignIn, TheTimeLimitSpansEverySignInRound) {
    RawHttpServer service;
    service.SetResponder(
        [signIn = SignInResponder(TSignInScheme::Basic, {kUser, kPassword}, TriggerReply(0))](
            const std::string& request, std::size_t connection) {
            TRawReply reply = signIn(request, connection);
            reply.delay = std::chrono::seconds(3);
            return reply;
        });
    const ProcessResult run = RunSend({"--address", service.Url("/soap"), "--text", "x",
                                       "--max-time", "5", "--user", kUser + ":" + kPassword});

    // The second round's request was out when the limit came: its outcome is unknown.
    EXPECT_EQ(run.ExitCode, 3) << run.Stdout;
    EXPECT_EQ(run.Stdout, "");
    EXPECT_EQ(run.Stderr.rfind("Operation timed out after ", 0), 0u) << run.Stderr;
    EXPECT_EQ(service.RequestCount(), 2u);
}

struct TNoSendCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Message;
};

// Credentials that cannot be had end the run before anything is sent.
TEST(SendSignIn, CredentialsThatCannotBeHadSendNothing) {
    TTempFolder folder;
    const std::string missing = folder.File("no-such-netrc");
    // Sparse: one byte past the bound costs no disk.
    const std::string huge = folder.Write("huge-netrc", "");
    std::filesystem::resize_file(huge, (std::uintmax_t{16} << 20) + 1);
    const std::string folderName = folder.Path().string();
    const std::vector<TNoSendCase> cases = {
        {"a user without password, and no terminal to ask on",
         {"--user", kUser},
         "quorvane-send: no terminal to ask for the password of \"operator\": give --user "
         "USER:PASSWORD or a netrc file\n"},
        {"a proxy user without password, and no terminal to ask on",
         {"--proxy", "{proxy}", "--proxy-user", "gate"},
         "quorvane-send: no terminal to ask for the proxy password of \"gate\": give "
         "--proxy-user USER:PASSWORD\n"},
        {"a netrc file that cannot be read",
         {"--netrc-file", missing},
         "quorvane-send: cannot read the netrc file \"" + missing +
             "\": No such file or directory\n"},
        {"a folder as the netrc file",
         {"--netrc-file", folderName},
         "quorvane-send: cannot read the netrc file \"" + folderName + "\": Is a directory\n"},
        {"a device as the netrc file",
         {"--netrc-file", "/dev/zero"},
         "quorvane-send: cannot read the netrc file \"/dev/zero\": Is not a regular file or "
         "pipe\n"},
        {"a netrc file beyond any list of hosts",
         {"--netrc-file", huge},
         "quorvane-send: cannot read the netrc file \"" + huge + "\": larger than 16 MiB\n"},
    };
    for (const TNoSendCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TSignInServer service(TSignInScheme::Basic);
        // A session of its own has no controlling terminal: /dev/tty cannot be opened.
        std::vector<std::string> arguments = {
            "--wait", BuiltProgram("quorvane-send"), "--address", service.Address(), "--text", "x"};
        // The service stands for the proxy too: whatever went out would reach it.
        for (const std::string& argument : c.Arguments) {
            arguments.push_back(argument == "{proxy}" ? service.server.Url("") : argument);
        }
        const ProcessResult run = RunProgram("/usr/bin/setsid", arguments);

        EXPECT_EQ(run.ExitCode, 2);
        EXPECT_EQ(run.Stdout, "");
        EXPECT_EQ(run.Stderr, c.Message);
        EXPECT_EQ(service.server.RequestCount(), 0u);
    }
}

TEST(SendSignIn, NetrcReadsTheHomeFolders) {
    TTempFolder home;
    home.Write(".netrc", "machine 127.0.0.1 login " + kUser + " password " + kPassword + "\n");
    TSignInServer service(TSignInScheme::Basic);
    const ProcessResult run =
        RunProgram("/usr/bin/env", {"HOME=" + home.Path().string(), BuiltProgram("quorvane-send"),
                                    "--address", service.Address(), "--text", "x", "--netrc"});
    EXPECT_EQ(run.ExitCode, 0) << run.Stderr;
    EXPECT_EQ(run.Stdout, "OK\n");
}

std::string CommandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TArgumentCase {
    std::vector<std::string> Arguments;
    std::string Kept;  // what stays of the argument: the user name
    // The service's address is written into --address, where it stands for the host and port.
    bool OwnAddress = false;
};

// Others on the machine see a process's arguments (ps, /proc): a password is blanked there once
// the command line is read, the user name left.
TEST(SendSignIn, ThePasswordLeavesTheArgumentList) {
    const std::vector<TArgumentCase> cases = {
        {.Arguments = {"--user", kUser + ":" + kPassword}, .Kept = kUser + ":"},
        {.Arguments = {"-u", kUser + ":" + kPassword}, .Kept = kUser + ":"},
        {.Arguments = {"--proxy-user", "gate:" + kPassword}, .Kept = "gate:"},
        {.Arguments = {"--cert", "/nowhere/mine.p12:" + kPassword}, .Kept = "/nowhere/mine.p12:"},
        {.Arguments = {"--address", "http://" + kUser + ":" + kPassword + "@{service}/soap"},
         .Kept = "http://" + kUser + ":",
         .OwnAddress = true},
        {.Arguments = {"--proxy", "http://gate:" + kPassword + "@127.0.0.1:9"},
         .Kept = "http://gate:"},
    };
    for (const TArgumentCase& c : cases) {
        SCOPED_TRACE(c.Arguments.front());
        TSignInServer service(TSignInScheme::Basic);
        std::vector<std::string> arguments;
        if (!c.OwnAddress) arguments = {"--address", service.Address()};
        for (std::string argument : c.Arguments) {
            const auto mark = argument.find("{service}");
            if (mark != std::string::npos) {
                argument.replace(mark, 9, "127.0.0.1:" + std::to_string(service.server.Port()));
            }
            arguments.push_back(argument);
        }
        // Standard input held open: the run waits there, with its command line read.
        RunningProcess send(BuiltProgram("quorvane-send"), arguments,
                            RunningProcess::Input::HeldOpen);
        ASSERT_TRUE(send.WaitUntilBlocked(SIGINT));
        const std::string commandLine = CommandLineOf(send.Pid());
        EXPECT_EQ(commandLine.find(kPassword), std::string::npos) << commandLine;
        EXPECT_NE(commandLine.find(c.Kept), std::string::npos) << commandLine;
        send.Stop(SIGTERM);
    }
}

}  // namespace

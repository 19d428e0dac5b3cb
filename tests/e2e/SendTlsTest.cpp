// quorvane-send against https services of a test authority: what it trusts and the client
// certificate it offers, from its options and from the window's [Connection] settings. A file
// that cannot serve fails the send before it connects; a passphrase never shows.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TriggerReplies.h"

using testsupport::kClientPassphrase;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;

namespace {

namespace fs = std::filesystem;

enum class TServer {
    Trusted,                   // a certificate of the test authority
    DemandsClientCertificate,  // the same, and it demands a client certificate of that authority
};

struct TCase {
    std::string name;
    TServer server = TServer::Trusted;
    // The [Connection] section beside the program; "{dir}" stands for its folder.
    std::string settings = {};
    std::vector<std::string> arguments = {};
    int exit = 0;
    std::string error = {};  // a part of standard error; empty: nothing there
    std::size_t requests = 1;
    bool connects = true;  // false: the send fails before it connects
};

// quorvane-send copied beside a settings file of the test's own.
class TSendBesideSettings {
  public:
    explicit TSendBesideSettings(const std::string& settings) {
        fs::copy_file(BuiltProgram("quorvane-send"), Program());
        if (!settings.empty()) folder_.Write("quorvane.ini", "[Connection]\n" + settings);
    }
    std::string Program() const { return (folder_.Path() / "quorvane-send").string(); }

  private:
    TTempFolder folder_{"quorvane-send-tls"};
};

TEST(SendTls, TrustAndClientCertificatesFromOptionsAndSettings) {
    const auto& files = TestCertificates();
    const std::string wrongPassphrase = "not the sesame";
    const std::vector<TCase> cases = {
        {.name = "authority through --cacert", .arguments = {"--cacert", files.caFile}},
        {.name = "authority through CAFile", .settings = "CAFile=" + files.caFile + "\n"},
        {.name = "--cacert over CAFile",
         .settings = "CAFile=" + files.client.key + "\n",
         .arguments = {"--cacert", files.caFile}},
        {.name = "authority unknown",
         .exit = 2,
         .error = "unable to get local issuer certificate",
         .requests = 0},
        {.name = "PEM pair through options",
         .server = TServer::DemandsClientCertificate,
         .arguments = {"--cacert", files.caFile, "--cert", files.client.certificate, "--key",
                       files.client.key}},
        {.name = "PKCS#12 with its passphrase",
         .server = TServer::DemandsClientCertificate,
         .arguments = {"--cacert", files.caFile, "--cert",
                       files.clientP12 + ":" + kClientPassphrase}},
        {.name = "PKCS#12 named so",
         .server = TServer::DemandsClientCertificate,
         .arguments = {"--cacert", files.caFile, "--cert-type", "p12", "--cert",
                       files.clientP12 + ":" + kClientPassphrase}},
        {.name = "certificate and key through settings",
         .server = TServer::DemandsClientCertificate,
         .settings = "CAFile=" + files.caFile + "\nClientCertificate=" + files.client.certificate +
                     "\nClientKey=" + files.client.key + "\n"},
        {.name = "--cert leaves the settings' key aside",
         .server = TServer::DemandsClientCertificate,
         .settings = "CAFile=" + files.caFile + "\nClientCertificate=" +
                     files.stranger.certificate + "\nClientKey=" + files.stranger.key + "\n",
         .arguments = {"--cert", files.clientCombined}},
        {.name = "no client certificate",
         .server = TServer::DemandsClientCertificate,
         .arguments = {"--cacert", files.caFile},
         .exit = 2,
         // libcurl words the refusal by when it saw it: during the handshake or after.
         .error = " - SOAPAction:WEBSRVISERTRG#ExecuteTrigger.\n",
         .requests = 0},
        {.name = "wrong passphrase",
         .server = TServer::DemandsClientCertificate,
         .arguments = {"--cacert", files.caFile, "--cert", files.clientP12 + ":" + wrongPassphrase},
         .exit = 2,
         .error =
             "The passphrase does not open the client certificate \"" + files.clientP12 + "\"\n",
         .requests = 0,
         .connects = false},
        {.name = "wrong passphrase, in JSON",
         .server = TServer::DemandsClientCertificate,
         .arguments = {"--json", "-v", "--cacert", files.caFile, "--cert",
                       files.clientP12 + ":" + wrongPassphrase},
         .exit = 2,
         .error = "",
         .requests = 0,
         .connects = false},
        {.name = "missing CA file in the settings",
         .settings = "CAFile=gone.pem\n",
         .exit = 2,
         .error = "Cannot read the CA file \"{dir}/gone.pem\": No such file or directory",
         .requests = 0,
         .connects = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTlsFiles serverFiles = files.trusted;
        if (c.server == TServer::DemandsClientCertificate)
            serverFiles.clientAuthority = files.caFile;
        RawHttpServer server(serverFiles);
        server.Push(TRawReply::Close(TriggerReply(0)));
        const TSendBesideSettings send(c.settings);
        std::vector<std::string> arguments = {"--address", server.Url("/"), "--text", "tls"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());

        const ProcessResult sent = RunProgram(send.Program(), arguments);
        EXPECT_EQ(sent.ExitCode, c.exit) << sent.Stderr;
        if (c.exit == 0) {
            EXPECT_EQ(sent.Stdout, "OK\n") << sent.Stderr;
        }
        std::string error = c.error;
        if (const auto at = error.find("{dir}"); at != std::string::npos) {
            error.replace(at, 5, fs::path(send.Program()).parent_path().string());
        }
        if (error.empty() && c.exit == 0) {
            EXPECT_EQ(sent.Stderr, "");
        }
        if (!error.empty()) {
            EXPECT_NE(sent.Stderr.find(error), std::string::npos) << sent.Stderr;
        }
        EXPECT_EQ(sent.Stdout.find(wrongPassphrase), std::string::npos) << sent.Stdout;
        EXPECT_EQ(sent.Stderr.find(wrongPassphrase), std::string::npos) << sent.Stderr;
        EXPECT_EQ(server.RequestCount(), c.requests);
        if (!c.connects) {
            EXPECT_EQ(server.ConnectionCount(), 0u);
        }
    }
}

struct TPipedCase {
    std::string name;
    std::vector<std::string> arguments;  // "/dev/stdin" names the pipe
    std::string piped;                   // the file whose bytes the pipe carries
    int parallel = 1;                    // texts sent, each on a connection of its own
};

// As `--cacert <(cat ca.pem)` gives it: a file that is a pipe, which can be read only once. The
// service demands a client certificate of the test authority.
TEST(SendTls, AFileGivenAsAPipeServes) {
    const auto& files = TestCertificates();
    const std::vector<TPipedCase> cases = {
        {.name = "CA file",
         .arguments = {"--cacert", "/dev/stdin", "--cert", files.clientCombined},
         .piped = files.caFile},
        {.name = "PEM with its key in it",
         .arguments = {"--cacert", files.caFile, "--cert", "/dev/stdin"},
         .piped = files.clientCombined},
        {.name = "PEM certificate with a key file",
         .arguments = {"--cacert", files.caFile, "--cert", "/dev/stdin", "--key", files.client.key},
         .piped = files.client.certificate},
        {.name = "key file",
         .arguments = {"--cacert", files.caFile, "--cert", files.client.certificate, "--key",
                       "/dev/stdin"},
         .piped = files.client.key},
        {.name = "PKCS#12",
         .arguments = {"--cacert", files.caFile, "--cert",
                       std::string("/dev/stdin:") + kClientPassphrase},
         .piped = files.clientP12},
        // Read once for the run: every worker's connection trusts and offers the same bytes.
        {.name = "CA file, three sends at once",
         .arguments = {"--cacert", "/dev/stdin", "--cert", files.clientCombined},
         .piped = files.caFile,
         .parallel = 3},
        {.name = "PKCS#12, three sends at once",
         .arguments = {"--cacert", files.caFile, "--cert",
                       std::string("/dev/stdin:") + kClientPassphrase},
         .piped = files.clientP12,
         .parallel = 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTlsFiles serverFiles = files.trusted;
        serverFiles.clientAuthority = files.caFile;
        // Each answer waits until every text's request has come, so that no worker sends a
        // second text on its connection: each connection reads the files for itself.
        std::mutex mutex;
        std::condition_variable arrived;
        int requests = 0;
        RawHttpServer server(serverFiles);
        server.SetResponder([&](const std::string&, std::size_t) {
            std::unique_lock lock(mutex);
            ++requests;
            arrived.notify_all();
            arrived.wait_for(lock, std::chrono::seconds(5), [&] { return requests >= c.parallel; });
            return TRawReply::Close(TriggerReply(0));
        });
        std::vector<std::string> arguments = {"--address", server.Url("/"), "--parallel",
                                              std::to_string(c.parallel)};
        std::string expected = c.parallel == 1 ? "OK\n" : "";
        for (int i = 1; i <= c.parallel; ++i) {
            arguments.insert(arguments.end(), {"--text", "tls"});
            if (c.parallel > 1) expected += "text#" + std::to_string(i) + ": OK\n";
        }
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const ProcessResult sent =
            RunProgram(BuiltProgram("quorvane-send"), arguments, ReadFileBytes(c.piped));
        EXPECT_EQ(sent.ExitCode, 0) << sent.Stderr;
        EXPECT_EQ(sent.Stdout, expected) << sent.Stderr;
        EXPECT_EQ(server.RequestCount(), static_cast<std::size_t>(c.parallel));
    }
}

TEST(SendTls, UnusableCertificateOptionsAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--cert-type", "DER"},
        {"--cacert", ""},
        {"--cert", ":s3cr3t-pass"},
        {"--key", "a.key", "--key", "b.key"},
    };
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments[1]);
        std::vector<std::string> all = {"--address", "https://127.0.0.1:9/", "--text", "x"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const ProcessResult sent = RunProgram(BuiltProgram("quorvane-send"), all);
        EXPECT_EQ(sent.ExitCode, 64) << sent.Stderr;
        EXPECT_EQ(sent.Stderr.find("s3cr3t"), std::string::npos) << sent.Stderr;
    }
}

// The command lines of the running processes that hold `marker`, NULs between the arguments.
std::vector<std::string> CommandLinesWith(const std::string& marker) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream file(entry.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
        if (line.find(marker) != std::string::npos) found.push_back(line);
    }
    return found;
}

// As curl does: a passphrase given with --cert is blanked where other users' `ps` would show it,
// once the options are read (the service is reached only after that).
TEST(SendTls, APassphraseOnTheCommandLineIsBlankedInTheProcessList) {
    const auto& files = TestCertificates();
    // A name of this test's own, which no other process running at the same time holds.
    TTempFolder folder("quorvane-send-blanked");
    const std::string certificate = folder.File("mine.p12");
    fs::copy_file(files.clientP12, certificate);
    RawHttpServer server(files.trusted);
    std::mutex mutex;
    std::vector<std::string> seen;
    server.SetResponder([&](const std::string&, std::size_t) {
        const std::lock_guard lock(mutex);
        seen = CommandLinesWith(certificate + ":");
        return TRawReply::Close(TriggerReply(0));
    });
    const ProcessResult sent =
        RunProgram(BuiltProgram("quorvane-send"),
                   {"--address", server.Url("/"), "--text", "x", "--cacert", files.caFile, "--cert",
                    certificate + ":" + kClientPassphrase});
    EXPECT_EQ(sent.ExitCode, 0) << sent.Stderr;
    const std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find(kClientPassphrase), std::string::npos) << seen[0];
}

}  // namespace

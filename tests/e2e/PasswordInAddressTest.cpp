// A password written in the service's address is never used and never shown: every output of
// quorvane-send (standard output and error, -v, --json) and the window's error box, its details
// and its credentials prompt show the address as user:****@host, whatever became of the send.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../gui/FMainTestSupport.h"
#include "ForwardProxy.h"
#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "TriggerReplies.h"

namespace {

using testsupport::ClosedLoopbackPort;
using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;

constexpr std::string_view kSecret = "secret";
constexpr std::string_view kMasked = "user:****@";

TRawReply SignInDemand() {
    return TRawReply::Close(HttpResponse("HTTP/1.1 401 Unauthorized",
                                         {"WWW-Authenticate: Basic realm=\"triggers\""},
                                         "<html>sign in</html>"));
}

TRawReply Fault() {
    return TRawReply::Close(HttpResponse(
        "HTTP/1.1 500 Internal Server Error", {"Content-Type: text/xml"},
        "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<e:Body><e:Fault><faultcode>e:Server</faultcode><faultstring>it broke</faultstring>"
        "</e:Fault></e:Body></e:Envelope>"));
}

struct TAddressCase {
    const char* Name;
    // "{host}" stands for 127.0.0.1 and the port of the service, or of a port where nothing
    // listens when the case has no replies.
    std::string Address = "http://user:secret@{host}/soap";
    std::vector<TRawReply> Replies = {};
    // quorvane-send's arguments; "{address}" stands for the address.
    std::vector<std::string> Arguments = {"--address", "{address}", "--text", "x"};
    // quorvane-send's (3: the request left and no answer came); 64, a usage error, is the
    // command line's alone and not the window's.
    int ExitStatus = 2;
    // The service asks to sign in: the window asks for credentials, whose question names the
    // address, and the send ends when the user cancels the second prompt.
    bool AsksToSignIn = false;
    // The outcome names the address (where it does not, the password must still be absent).
    bool ShowsAddress = true;
};

const std::vector<TAddressCase>& Cases() {
    static const std::vector<TAddressCase> cases = {
        {.Name = "the send goes through",
         .Replies = {TRawReply::Close(TriggerReply(0))},
         .ExitStatus = 0,
         .ShowsAddress = false},
        {.Name = "nothing listens"},
        {.Name = "an '@' and a ':' in the password",
         .Address = "http://user:sec:ret@x@{host}/soap"},
        {.Name = "an address that does not parse",
         .Address = "http://user:secret@127.0.0.1:99999/soap"},
        {.Name = "sign-in refused",
         .Replies = {SignInDemand(), SignInDemand()},
         .AsksToSignIn = true},
        {.Name = "an error page",
         .Replies = {TRawReply::Close(HttpResponse("HTTP/1.1 503 Service Unavailable",
                                                   {"Content-Type: text/html"}, "<p>down</p>"))}},
        {.Name = "a SOAP fault", .Replies = {Fault()}, .ShowsAddress = false},
        {.Name = "no answer within --max-time",
         .Replies = {TRawReply::Hang()},
         .Arguments = {"--address", "{address}", "--text", "x", "--max-time", "1"},
         .ExitStatus = 3},
        {.Name = "the address written without --address",
         .Arguments = {"--text", "x", "{address}"},
         .ExitStatus = 64},
        {.Name = "the address after a misspelt option",
         .Arguments = {"--adress={address}"},
         .ExitStatus = 64},
        {.Name = "the address as another option's value",
         .Arguments = {"--parallel", "{address}"},
         .ExitStatus = 64},
    };
    return cases;
}

// The service of a case and the address to send to.
struct TScene {
    explicit TScene(const TAddressCase& c) {
        std::string host = "127.0.0.1:" + std::to_string(ClosedLoopbackPort());
        if (!c.Replies.empty()) {
            server = std::make_unique<RawHttpServer>();
            for (const TRawReply& reply : c.Replies) server->Push(reply);
            host = "127.0.0.1:" + std::to_string(server->Port());
        }
        address = c.Address;
        if (const auto at = address.find("{host}"); at != std::string::npos) {
            address.replace(at, 6, host);
        }
    }
    std::unique_ptr<RawHttpServer> server;
    std::string address;
};

void ExpectMasked(const std::string& shown, bool showsAddress) {
    EXPECT_EQ(shown.find(kSecret), std::string::npos) << shown;
    if (showsAddress) {
        EXPECT_NE(shown.find(kMasked), std::string::npos) << shown;
    }
}

TEST(PasswordInAddress, QuorvaneSendNeverShowsIt) {
    const std::vector<std::vector<std::string>> outputs = {
        {}, {"-v"}, {"--json"}, {"-v", "--json"}};
    for (const TAddressCase& c : Cases()) {
        for (const std::vector<std::string>& output : outputs) {
            SCOPED_TRACE(std::string(c.Name) + (output.empty() ? "" : ", " + output.front()) +
                         (output.size() > 1 ? " " + output.back() : ""));
            const TScene scene(c);
            std::vector<std::string> arguments;
            for (std::string argument : c.Arguments) {
                if (const auto at = argument.find("{address}"); at != std::string::npos) {
                    argument.replace(at, 9, scene.address);
                }
                arguments.push_back(argument);
            }
            arguments.insert(arguments.end(), output.begin(), output.end());
            const ProcessResult run = RunProgram(BuiltProgram("quorvane-send"), arguments);

            EXPECT_EQ(run.ExitCode, c.ExitStatus) << run.Stderr;
            ExpectMasked(run.Stdout + run.Stderr, c.ShowsAddress);
            // --json carries the failure on standard output, the log form on standard error.
            const bool json = !output.empty() && output.back() == "--json";
            if ((c.ExitStatus == 2 || c.ExitStatus == 3) && c.ShowsAddress) {
                ExpectMasked(json ? run.Stdout : run.Stderr, true);
            }
        }
    }
}

TEST(PasswordInAddress, TheWindowNeverShowsIt) {
    for (const TAddressCase& c : Cases()) {
        // The window's time limits are its own, and it has no command line for an address.
        if (c.Arguments.size() != 4 || c.ExitStatus == 64) continue;
        SCOPED_TRACE(c.Name);
        const TScene scene(c);
        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        if (c.AsksToSignIn) {
            dialogs->CredentialAnswers = {TCredentials{"someone", "else"}, std::nullopt};
        }
        form.SetDialogs(std::move(scripted));
        form.eAddress->setText(QString::fromStdString(scene.address));
        form.eText->setPlainText("text");
        form.btnSendText->click();
        WaitUntilSendEnds(form);

        EXPECT_EQ(dialogs->CredentialQuestions.size(), c.AsksToSignIn ? 2u : 0u);
        for (const TCredentialsQuestion& question : dialogs->CredentialQuestions) {
            ExpectMasked(question.Address, true);
        }
        ExpectMasked(form.eResult->toPlainText().toStdString(), false);
        if (c.ExitStatus == 0 || c.AsksToSignIn) {
            EXPECT_TRUE(dialogs->Errors.empty());
            continue;
        }
        ASSERT_EQ(dialogs->Errors.size(), 1u);
        const std::string text = dialogs->Errors[0].Text.toStdString();
        const std::string details = dialogs->Errors[0].Details.toStdString();
        ExpectMasked(text, c.ShowsAddress);
        // The message keeps its wording, the address inside it masked.
        if (c.Replies.empty() && c.Address.find("99999") == std::string::npos) {
            EXPECT_NE(text.find(" - URL:http://user:****@127.0.0.1:"), std::string::npos) << text;
            EXPECT_NE(text.find(" - SOAPAction:WEBSRVISERTRG#ExecuteTrigger"), std::string::npos)
                << text;
        }
        ExpectMasked(details, !details.empty());
    }
}

}  // namespace

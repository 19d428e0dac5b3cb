// The window's real send, typed into the input pane and sent with the Send text button: against
// quorvane-mock-service with the same table as quorvane-send, and against the raw loopback server
// for replies that are broken on purpose and for a demand for credentials.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "../gui/FMainTestSupport.h"
#include "RawHttpServer.h"
#include "TriggerCaseSupport.h"
#include "TriggerReplies.h"
#include "common/ErrorText.h"
#include "service/HTTPRIO.h"
#include "service/IWebSrviTrg1.h"
#include "transport/HTTPReqResp.h"

namespace {

// The result pane shows every line break as a line of its own and gives it back as CR LF, and
// the input pane sends every typed line break as CR LF: lone CR and LF come out as CR LF.
std::string WithCrLfBreaks(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            ++i;
        } else if (text[i] == '\r' || text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

// The same for the mock's escaped log text, where a lone LF reads "\n" without "\r" before it.
std::string EscapedWithCrLfBreaks(const std::string& escaped) {
    std::string out;
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped.compare(i, 4, "\\r\\n") == 0) {
            out += "\\r\\n";
            i += 3;
        } else if (escaped.compare(i, 2, "\\n") == 0 || escaped.compare(i, 2, "\\r") == 0) {
            out += "\\r\\n";
            ++i;
        } else if (escaped[i] == '\\' && i + 1 < escaped.size()) {
            out += escaped.substr(i, 2);
            ++i;
        } else {
            out += escaped[i];
        }
    }
    return out;
}

std::string ExpectedLog(const std::vector<std::string>& entries) {
    std::string log;
    for (const std::string& entry : entries) log += WithCrLfBreaks(entry) + "\r\n";
    return log;
}

TEST(WindowThroughMock, TriggerCases) {
    const std::string caption =
        ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
    for (const TriggerCase& c : TriggerCases()) {
        SCOPED_TRACE(c.Name);
        TriggerCaseService service = StartServiceFor(c);
        ASSERT_FALSE(service.Address.empty()) << service.Mock->StartFailure();
        const std::string& address = service.Address;
        MockServiceProcess* mock = service.Mock.get();

        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        form.SetDialogs(std::move(scripted));
        form.eAddress->setText(QString::fromStdString(address));
        form.mnuClearClick();
        form.eText->setPlainText(QString::fromUtf8(c.Text.data(), qsizetype(c.Text.size())));
        form.btnSendText->click();
        WaitUntilSendEnds(form);

        EXPECT_EQ(form.ResultLog().toStdString(), ExpectedLog(c.ExpectedEntries));
        if (c.ExpectedError.empty()) {
            EXPECT_TRUE(dialogs->Errors.empty()) << dialogs->Errors.front().Text.toStdString();
        } else {
            ASSERT_EQ(dialogs->Errors.size(), 1u);
            EXPECT_EQ(dialogs->Errors[0].Caption.toStdString(), caption);
            ExpectErrorText(c, address, dialogs->Errors[0].Text.toStdString());
        }
        // The pane and the address are as the user left them.
        EXPECT_EQ(form.eAddress->text().toStdString(), address);

        if (mock) {
            EXPECT_EQ(mock->Stop(), 0);
            const std::vector<std::string> lines = mock->RequestLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(ReceivedText(lines[0]), EscapedWithCrLfBreaks(c.ExpectedReceived));
        }
    }
}

using testsupport::FillerHeaderLines;
using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace std::chrono_literals;

// A window with scripted dialogs and its real send routine, whose sends go to a raw server that
// answers well unless a test pushes other replies first.
class WindowSendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TMainForm>();
        auto scripted = std::make_unique<TScriptedDialogs>();
        dialogs = scripted.get();
        form->SetDialogs(std::move(scripted));
        server.SetResponder(
            [](const std::string&, std::size_t) { return TRawReply::Close(TriggerReply(0)); });
        form->eAddress->setText(QString::fromStdString(server.Url("/soap")));
        form->eText->setPlainText("text");
    }

    // The send routine with a transport of its own: time-outs small enough for a test.
    void UseTotalTimeout(std::chrono::milliseconds total) {
        form->SetTriggerCall(
            [total](const std::string& address, std::u16string_view text, TSendControl& control) {
                auto transport = std::make_unique<THTTPReqResp>(nullptr, &control);
                transport->TotalTimeout = total;
                auto rio = std::make_shared<THTTPRIO>(nullptr, std::move(transport));
                TriggerOutcome outcome;
                outcome.Result =
                    GetTriggerService(false, address, rio)->ExecuteTrigger(text, outcome.ErrorText);
                return outcome;
            });
    }

    // Sends once to the good server, then runs `act`, which must end in exactly one error box,
    // and sends once more; returns the box's text. So "the log is untouched" means something,
    // and the window shows it is still usable.
    QString ErrorBetweenGoodSends(const std::function<void()>& act) {
        form->mnuClear->trigger();
        dialogs->Errors.clear();
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
        EXPECT_EQ(form->ResultLog(), "OK\r\n");
        act();
        EXPECT_EQ(form->ResultLog(), "OK\r\n") << "the failed send logged something";
        QString text =
            dialogs->Errors.empty() ? QString("(no error box)") : dialogs->Errors[0].Text;
        EXPECT_EQ(dialogs->Errors.size(), 1u);
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
        EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\n") << "the window is not usable afterwards";
        EXPECT_EQ(dialogs->Errors.size(), 1u);
        return text;
    }

    QString Expected(const std::string& message) const {
        return QString::fromStdString(ErrorBoxText(message));
    }
    QString PlatformFailure(const std::string& description) const {
        return Expected(description + FailureTail(server.Url("/soap")));
    }

    RawHttpServer server;
    std::unique_ptr<TMainForm> form;
    TScriptedDialogs* dialogs = nullptr;
};

TEST_F(WindowSendTest, BrokenRepliesShowTheirMessage) {
    RawHttpServer bystander;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    const std::string dtd = TriggerEnvelope(
        0, "&x;", "<!DOCTYPE e:Envelope [<!ENTITY x SYSTEM \"" + bystander.Url("/x") + "\">]>");
    const struct {
        const char* what;
        TRawReply reply;
        QString expected;
    } cases[] = {
        {"no HTTP status line", TRawReply::Close("SSH-2.0-OpenSSH_9.2\r\n\r\n"),
         PlatformFailure("Received HTTP/0.9 when not allowed")},
        {"reset in the middle of the body",
         TRawReply::Reset(head + "Content-Length: 100000\r\n\r\n" + std::string(1000, 'a')),
         PlatformFailure("Recv failure: Connection reset by peer")},
        {"10,000 header lines", TRawReply::Close(head + FillerHeaderLines(10000) + "\r\n"),
         PlatformFailure("Too large response headers: 307205 > 307200")},
        {"document type with an external entity",
         TRawReply::Close(HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, dtd)),
         Expected("Document type declarations are not accepted\r\nLine: 2\r\n" +
                  dtd.substr(dtd.find('\n') + 1, 40))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorBetweenGoodSends([&] {
                      server.Push(c.reply);
                      form->btnSendText->click();
                      WaitUntilSendEnds(*form);
                  }),
                  c.expected);
    }
    EXPECT_EQ(bystander.ConnectionCount(), 0u);
}

TEST_F(WindowSendTest, AServerThatNeverAnswersTimesOut) {
    UseTotalTimeout(1500ms);
    const QString shown = ErrorBetweenGoodSends([&] {
        server.Push(TRawReply::Hang());
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
    });
    // "Operation timed out after <milliseconds> milliseconds with 0 bytes received"
    const QString start = "Operation timed out after ";
    const QString end = PlatformFailure(" milliseconds with 0 bytes received");
    ASSERT_TRUE(shown.startsWith(start)) << shown.toStdString();
    ASSERT_TRUE(shown.endsWith(end)) << shown.toStdString();
    bool isNumber = false;
    shown.mid(start.size(), shown.size() - start.size() - end.size()).toInt(&isNumber);
    EXPECT_TRUE(isNumber) << shown.toStdString();
}

std::string Demand(const std::string& realm) {
    return HttpResponse(
        "HTTP/1.1 401 Unauthorized",
        {"WWW-Authenticate: Basic realm=\"" + realm + "\"", "Content-Type: text/html"},
        "<html>denied</html>");
}

// The window's own send: the demand reaches the window's dialogs through the prompt it hands to
// the send, and the same request goes out again with what the user typed.
TEST_F(WindowSendTest, ADemandForCredentialsIsAskedOnceAndAnswered) {
    server.Push(TRawReply::Close(Demand("Staff")));
    dialogs->CredentialAnswers.push_back(TCredentials{"user", "pass"});
    form->btnSendText->click();
    WaitUntilSendEnds(*form);

    ASSERT_EQ(dialogs->CredentialQuestions.size(), 1u);
    EXPECT_EQ(dialogs->CredentialQuestions[0].Address, server.Url("/soap"));
    EXPECT_EQ(dialogs->CredentialQuestions[0].Realm, "Staff");
    EXPECT_FALSE(dialogs->CredentialQuestions[0].ForProxy);
    // libcurl puts Authorization right after the Host line; nothing else changes.
    std::string resent = server.WaitForRequest(0).value_or("(no request)");
    resent.insert(resent.find("\r\nUser-Agent:") + 2, "Authorization: Basic dXNlcjpwYXNz\r\n");
    EXPECT_EQ(server.WaitForRequest(1).value_or("(no request)"), resent);
    EXPECT_EQ(form->ResultLog(), "OK\r\n");
    EXPECT_TRUE(dialogs->Errors.empty());
}

TEST_F(WindowSendTest, ACancelledCredentialsPromptEndsTheSendSilently) {
    server.Push(TRawReply::Close(Demand("Staff")));
    dialogs->CredentialAnswers.push_back(std::nullopt);
    form->btnSendText->click();
    WaitUntilSendEnds(*form);

    EXPECT_EQ(dialogs->CredentialQuestions.size(), 1u);
    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_EQ(form->ResultLog(), "");
    EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace

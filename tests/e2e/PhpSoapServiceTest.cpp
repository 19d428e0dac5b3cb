// Whole sends against a SOAP stack that is not ours: PHP's SoapServer, RPC style with SOAP
// encoding from a WSDL of the trigger contract. One table, run through quorvane-send and through
// the window's Send text, checks both directions: what the service's parser made of the request
// (it names every code point it received after "fail") and what Quorvane reads from its answers.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "../gui/FMainTestSupport.h"
#include "MockServiceProcess.h"
#include "PhpSoapService.h"
#include "common/ErrorText.h"

namespace {

struct TPhpCase {
    std::string Name{};
    // What is sent, UTF-8.
    std::string Text{};
    // The result log's new entries; empty when the send fails.
    std::vector<std::string> ExpectedEntries{};
    // The error box text, when the send fails.
    std::string ExpectedError{};
    // quorvane-send's exit status.
    int ExpectedExit = 0;
};

// The service's error text after "fail": what it received, code point by code point.
std::string Received(const std::string& codePoints) {
    return "Received \xC3\xA9\xF0\x9F\x98\x80 [" + codePoints + "]";
}

const std::vector<TPhpCase>& PhpCases() {
    static const std::vector<TPhpCase> cases = {
        {.Name = "result 0 logs OK", .Text = "Hello, trigger", .ExpectedEntries = {"OK"}},
        {.Name = "an empty text", .Text = "", .ExpectedEntries = {"OK"}},
        {.Name = "result 7 logs the service's error text, non-ASCII and emoji included",
         .Text = "fail",
         .ExpectedEntries = {"Error: 7", Received("")},
         .ExpectedExit = 1},
        {.Name = "ASCII arrives as sent",
         .Text = "failab 1",
         .ExpectedEntries = {"Error: 7", Received("U+0061 U+0062 U+0020 U+0031")},
         .ExpectedExit = 1},
        {.Name = "markup characters arrive as characters",
         .Text = "fail<a&b>\"'",
         .ExpectedEntries = {"Error: 7", Received("U+003C U+0061 U+0026 U+0062 U+003E U+0022 "
                                                  "U+0027")},
         .ExpectedExit = 1},
        // XML hands every CR LF, and every lone CR, to the application as LF; the window sends
        // each line break of its pane as CR LF.
        {.Name = "CR LF arrives as LF, tab as tab",
         .Text = "fail\r\n\tx",
         .ExpectedEntries = {"Error: 7", Received("U+000A U+0009 U+0078")},
         .ExpectedExit = 1},
        {.Name = "Latin, Cyrillic and CJK arrive as sent",
         .Text = "fail\xC3\xA9\xD0\x96\xE4\xB8\xAD",
         .ExpectedEntries = {"Error: 7", Received("U+00E9 U+0416 U+4E2D")},
         .ExpectedExit = 1},
        {.Name = "characters beyond the BMP arrive as one code point each",
         .Text = "fail\xF0\x9F\x98\x80\xF0\x9D\x84\x9E",
         .ExpectedEntries = {"Error: 7", Received("U+1F600 U+1D11E")},
         .ExpectedExit = 1},
        {.Name = "a SOAP fault shows its string in the error box",
         .Text = "fault <now>",
         .ExpectedError = "Refused \xC2\xAB"
                          "fault <now>\xC2\xBB \xF0\x9F\x9A\xAB.",
         .ExpectedExit = 2},
    };
    return cases;
}

class AgainstPhpSoapService : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string unavailable = PhpSoapService::Unavailable();
        if (!unavailable.empty()) GTEST_SKIP() << "No independent SOAP service: " << unavailable;
        service_ = std::make_unique<PhpSoapService>();
        ASSERT_TRUE(service_->Started()) << service_->StartFailure();
    }

    std::unique_ptr<PhpSoapService> service_;
};

TEST_F(AgainstPhpSoapService, ThroughQuorvaneSend) {
    for (const TPhpCase& c : PhpCases()) {
        SCOPED_TRACE(c.Name);
        const ProcessResult sent = RunProgram(BuiltProgram("quorvane-send"),
                                              {"--address", service_->Address(), "--text", c.Text});
        std::string printed;
        for (const std::string& entry : c.ExpectedEntries) printed += entry + "\n";
        EXPECT_EQ(sent.Stdout, printed);
        EXPECT_EQ(sent.Stderr, c.ExpectedError.empty() ? "" : c.ExpectedError + "\n");
        EXPECT_EQ(sent.ExitCode, c.ExpectedExit);
    }
}

TEST_F(AgainstPhpSoapService, ThroughTheWindow) {
    const std::string caption =
        ApplicationTitle(QCoreApplication::applicationFilePath().toStdString());
    for (const TPhpCase& c : PhpCases()) {
        SCOPED_TRACE(c.Name);
        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        form.SetDialogs(std::move(scripted));
        form.eAddress->setText(QString::fromStdString(service_->Address()));
        form.eText->setPlainText(QString::fromUtf8(c.Text.data(), qsizetype(c.Text.size())));
        form.btnSendText->click();
        WaitUntilSendEnds(form);

        std::string log;
        for (const std::string& entry : c.ExpectedEntries) log += entry + "\r\n";
        EXPECT_EQ(form.ResultLog().toStdString(), log);
        if (c.ExpectedError.empty()) {
            EXPECT_TRUE(dialogs->Errors.empty()) << dialogs->Errors.front().Text.toStdString();
        } else {
            ASSERT_EQ(dialogs->Errors.size(), 1u);
            EXPECT_EQ(dialogs->Errors[0].Caption.toStdString(), caption);
            EXPECT_EQ(dialogs->Errors[0].Text.toStdString(), c.ExpectedError);
        }
    }
}

}  // namespace

// The window against quorvane-mock-service: the same table as quorvane-send, typed into the
// input pane and sent with the Send text button, through the real send routine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <regex>
#include <string>

#include "../gui/FMainTestSupport.h"
#include "MockServiceProcess.h"
#include "TriggerCases.h"
#include "common/ErrorText.h"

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

std::string Received(const std::string& logLine) {
    const size_t at = logLine.find(" bytes ");
    return at == std::string::npos ? "(no request line: " + logLine + ")" : logLine.substr(at + 7);
}

std::string RegexEscaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

TEST(WindowThroughMock, TriggerCases) {
    const std::string caption = ApplicationTitle(
        QCoreApplication::applicationFilePath().toStdString());
    for (const TriggerCase& c : TriggerCases()) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<MockServiceProcess> mock;
        std::unique_ptr<HeldPort> deadPort;
        std::string address;
        if (c.Unreachable) {
            deadPort = std::make_unique<HeldPort>(false);
            address = "http://127.0.0.1:" + std::to_string(deadPort->Port()) + "/";
        } else {
            mock = std::make_unique<MockServiceProcess>(c.MockOptions);
            ASSERT_TRUE(mock->Started()) << mock->StartFailure();
            address = mock->Address();
        }

        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        form.SetDialogs(std::move(scripted));
        form.eAddress->setText(QString::fromStdString(address));
        form.eResult->setPlainText(QString());
        form.eText->setPlainText(QString::fromUtf8(c.Text.data(), qsizetype(c.Text.size())));
        form.btnSendText->click();

        EXPECT_EQ(form.ResultLog().toStdString(), ExpectedLog(c.ExpectedEntries));
        if (c.ExpectedError.empty()) {
            EXPECT_TRUE(dialogs->Errors.empty())
                << dialogs->Errors.front().Text.toStdString();
        } else {
            ASSERT_EQ(dialogs->Errors.size(), 1u);
            EXPECT_EQ(dialogs->Errors[0].Caption.toStdString(), caption);
            const std::string shown = dialogs->Errors[0].Text.toStdString();
            if (c.ErrorIsPattern) {
                const std::string pattern = std::regex_replace(
                    c.ExpectedError, std::regex(R"(\{address\})"), RegexEscaped(address));
                EXPECT_TRUE(std::regex_match(shown, std::regex(pattern))) << shown;
            } else {
                EXPECT_EQ(shown, c.ExpectedError);
            }
        }
        // The pane and the address are as the user left them.
        EXPECT_EQ(form.eAddress->text().toStdString(), address);

        if (mock) {
            EXPECT_EQ(mock->Stop(), 0);
            const std::vector<std::string> lines = mock->RequestLines();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(Received(lines[0]), EscapedWithCrLfBreaks(c.ExpectedReceived));
        }
    }
}

}  // namespace

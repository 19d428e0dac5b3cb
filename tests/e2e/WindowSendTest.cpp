// The window against quorvane-mock-service: the same table as quorvane-send, typed into the
// input pane and sent with the Send text button, through the real send routine.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "../gui/FMainTestSupport.h"
#include "TriggerCaseSupport.h"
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

TEST(WindowThroughMock, TriggerCases) {
    const std::string caption = ApplicationTitle(
        QCoreApplication::applicationFilePath().toStdString());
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

}  // namespace

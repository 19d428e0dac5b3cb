// What the error box holds behind "Show Details…" after a real send that failed: the window's
// send routine against servers that fail in every way the details must explain.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "../gui/FMainTestSupport.h"
#include "SendFailureCases.h"

namespace {

using testsupport::SendFailureCases;
using testsupport::TSendFailureCase;
using testsupport::TSendFailureScene;

TEST(WindowSendDetails, EveryFailureExplainsItselfAndKeepsSecrets) {
    for (const TSendFailureCase& c : SendFailureCases()) {
        SCOPED_TRACE(c.Name);
        const TSendFailureScene scene = c.Start();
        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        if (c.Credentials) dialogs->CredentialAnswers.push_back(c.Credentials);
        form.SetDialogs(std::move(scripted));
        form.eAddress->setText(QString::fromStdString(scene.Address));
        form.eText->setPlainText("text");
        form.btnSendText->click();
        WaitUntilSendEnds(form);

        ASSERT_EQ(dialogs->Errors.size(), 1u);
        const std::string details = dialogs->Errors[0].Details.toStdString();
        const std::string text = dialogs->Errors[0].Text.toStdString();
        // The box's own text is the message alone; the details come after it, never inside it.
        EXPECT_EQ(text.find("Took:"), std::string::npos) << text;
        EXPECT_NE(details.find("Address: "), std::string::npos) << details;
        // The send's proxy and where it came from, or "none".
        EXPECT_NE(details.find("\nProxy: "), std::string::npos) << details;
        for (const std::string& shown : c.Shown) {
            EXPECT_NE(details.find(shown), std::string::npos) << shown << " in:\n" << details;
        }
        for (const std::string& secret : c.NeverShown) {
            EXPECT_EQ(details.find(secret), std::string::npos) << secret << " in:\n" << details;
        }
        EXPECT_TRUE(dialogs->CredentialAnswers.empty()) << "the prompt was not asked";
    }
}

// A failure before the exchange has its whole story in the message: no details button.
TEST(WindowSendDetails, AnInvalidAddressHasNoDetails) {
    TMainForm form;
    auto scripted = std::make_unique<TScriptedDialogs>();
    TScriptedDialogs* dialogs = scripted.get();
    form.SetDialogs(std::move(scripted));
    form.eAddress->setText("ftp://127.0.0.1/soap");
    form.eText->setPlainText("text");
    form.btnSendText->click();
    WaitUntilSendEnds(form);

    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_NE(dialogs->Errors[0].Text.toStdString().find("Invalid url"), std::string::npos);
    EXPECT_TRUE(dialogs->Errors[0].Details.isEmpty()) << dialogs->Errors[0].Details.toStdString();
}

}  // namespace

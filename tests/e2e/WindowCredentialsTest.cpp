// The window's real sends to a service that demands sign-in: credentials that worked are asked
// for once per window, a remembered password that the service refuses is asked for again, and
// what the user asks to be kept goes to the keyring, from which the next window reads it.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <memory>
#include <string>

#include "../gui/FMainTestSupport.h"
#include "RawHttpServer.h"
#include "SignInServer.h"
#include "TriggerReplies.h"

namespace {

using testsupport::RawHttpServer;
using testsupport::SignInResponder;
using testsupport::TSignInScheme;

const TCredentials kRight{"operator", "pw-R1ght-7c"};
const TCredentials kNewer{"operator", "pw-N3wer-7c"};

// A window with scripted dialogs and an in-memory keyring, sending to a Basic sign-in service.
class WindowCredentialsTest : public ::testing::Test {
  protected:
    void SetUp() override { Accept(kRight); }

    // The service takes only `credentials` from now on.
    void Accept(const TCredentials& credentials) {
        server.SetResponder(SignInResponder(TSignInScheme::Basic, credentials, TriggerReply(0)));
    }

    // A new window, as the user opens it; the keyring outlives it.
    std::unique_ptr<TMainForm> OpenWindow(bool keyringAnswers = false) {
        auto form = std::make_unique<TMainForm>();
        auto scripted = std::make_unique<TScriptedDialogs>();
        dialogs = scripted.get();
        form->SetDialogs(std::move(scripted));
        form->SetKeyring(std::make_unique<TMemoryKeyring>(keyringEntries, keyringAnswers));
        form->eAddress->setText(QString::fromStdString(server.Url("/soap")));
        form->eText->setPlainText("text");
        return form;
    }

    static void Send(TMainForm& form) {
        form.btnSendText->click();
        WaitUntilSendEnds(form);
    }

    RawHttpServer server;
    TMemoryKeyring::TEntries keyringEntries;
    TScriptedDialogs* dialogs = nullptr;
};

TEST_F(WindowCredentialsTest, AsksOnceForTwoSends) {
    auto form = OpenWindow();
    dialogs->CredentialAnswers.push_back(kRight);
    Send(*form);
    Send(*form);

    EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\n");
    EXPECT_TRUE(dialogs->Errors.empty());
    ASSERT_EQ(dialogs->CredentialQuestions.size(), 1u);
    EXPECT_EQ(dialogs->CredentialQuestions[0].AddressScheme, "http");
    EXPECT_EQ(dialogs->CredentialQuestions[0].Port, server.Port());
    // The second send: the demand, then the remembered password at once.
    EXPECT_EQ(server.RequestCount(), 4u);
    EXPECT_TRUE(keyringEntries.empty()) << "kept beyond the window unasked";
}

TEST_F(WindowCredentialsTest, ARefusedRememberedPasswordIsAskedForAgain) {
    auto form = OpenWindow();
    dialogs->CredentialAnswers.push_back(kRight);
    Send(*form);
    Accept(kNewer);
    dialogs->CredentialAnswers.push_back(kNewer);
    Send(*form);
    Send(*form);

    EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\nOK\r\n");
    ASSERT_EQ(dialogs->CredentialQuestions.size(), 2u);
    EXPECT_TRUE(dialogs->CredentialQuestions[1].Refused);
}

TEST_F(WindowCredentialsTest, ANewWindowAsksAgain) {
    dialogs = nullptr;
    {
        auto first = OpenWindow();
        dialogs->CredentialAnswers.push_back(kRight);
        Send(*first);
    }
    auto second = OpenWindow();
    dialogs->CredentialAnswers.push_back(kRight);
    Send(*second);
    EXPECT_EQ(dialogs->CredentialQuestions.size(), 1u);
    EXPECT_EQ(second->ResultLog(), "OK\r\n");
}

TEST_F(WindowCredentialsTest, WhatTheUserKeepsInTheKeyringServesTheNextWindow) {
    {
        auto first = OpenWindow(true);
        dialogs->CredentialAnswers.push_back(kRight);
        dialogs->RememberInKeyring = true;
        Send(*first);
        EXPECT_EQ(dialogs->KeyringOffers, std::vector<bool>{true});
        EXPECT_EQ(first->ResultLog(), "OK\r\n");
    }
    ASSERT_EQ(keyringEntries.size(), 1u);

    auto second = OpenWindow(true);
    Send(*second);
    EXPECT_TRUE(dialogs->CredentialQuestions.empty()) << "asked in spite of the keyring";
    EXPECT_EQ(second->ResultLog(), "OK\r\n");

    // Changed on the service: the stored password goes, and the user is asked.
    Accept(kNewer);
    auto third = OpenWindow(true);
    dialogs->CredentialAnswers.push_back(kNewer);
    Send(*third);
    EXPECT_EQ(dialogs->CredentialQuestions.size(), 1u);
    EXPECT_TRUE(keyringEntries.empty()) << "the refused password is still in the keyring";
    EXPECT_EQ(third->ResultLog(), "OK\r\n");
}

}  // namespace

// The window's real send to a loopback https service that demands a client certificate whose key
// is encrypted: the passphrase is asked for on the window's thread while the send waits, and a
// cancelled or wrong one sends nothing.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../gui/FMainTestSupport.h"
#include "RawHttpServer.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "TriggerReplies.h"
#include "common/ErrorText.h"

namespace {

using testsupport::kClientPassphrase;
using testsupport::RawHttpServer;
using testsupport::TestCertificates;
using testsupport::TRawReply;
using testsupport::TTlsFiles;

// Works on a copy, so the shared set of certificates stays as it is for other tests. Setting
// clientAuthority is what makes the server demand a client certificate; the same CA file is the
// one the window is told to trust.
TTlsFiles DemandingClientCertificate() {
    TTlsFiles files = TestCertificates().trusted;
    files.clientAuthority = TestCertificates().caFile;
    return files;
}

struct TPassphraseCase {
    std::string name;
    std::string certificate;
    // Empty when the certificate file holds the key as well, as in the PKCS#12 rows; the settings
    // then get an empty ClientKey.
    std::string key = {};
    // The file the prompt names: the key when it is a file of its own.
    std::string encrypted;
    std::optional<std::string> answer = {};  // nullopt: the prompt is cancelled
    std::vector<std::string> errors = {};
    // Also decides how the row goes on: empty means that the send must end before any connection,
    // otherwise a second send follows.
    std::string log = {};
};

TEST(WindowPassphrase, AnEncryptedClientKeyIsOpenedWithThePassphraseAsked) {
    const auto& files = TestCertificates();
    // The expected text passes through ErrorBoxText, because the comparison is with what the box
    // shows and not with the bare message.
    const auto wrong = [](const std::string& what, const std::string& file) {
        return ErrorBoxText("The passphrase does not open the " + what + " \"" + file + "\"");
    };
    // A cancelled prompt leaves no error and no log entry, while a wrong passphrase gives one
    // error that names the file: the certificate for PKCS#12, the key for PEM.
    const std::vector<TPassphraseCase> cases = {
        {.name = "PKCS#12",
         .certificate = files.clientP12,
         .encrypted = files.clientP12,
         .answer = kClientPassphrase,
         .log = "OK\r\n"},
        {.name = "encrypted PEM key",
         .certificate = files.client.certificate,
         .key = files.clientEncryptedKey,
         .encrypted = files.clientEncryptedKey,
         .answer = kClientPassphrase,
         .log = "OK\r\n"},
        {.name = "cancelled", .certificate = files.clientP12, .encrypted = files.clientP12},
        {.name = "wrong for PKCS#12",
         .certificate = files.clientP12,
         .encrypted = files.clientP12,
         .answer = "not it",
         .errors = {wrong("client certificate", files.clientP12)}},
        {.name = "wrong for a PEM key",
         .certificate = files.client.certificate,
         .key = files.clientEncryptedKey,
         .encrypted = files.clientEncryptedKey,
         .answer = "not it",
         .errors = {wrong("client key", files.clientEncryptedKey)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer server(DemandingClientCertificate());
        // A responder rather than one queued reply, since a row that succeeds sends twice.
        server.SetResponder(
            [](const std::string&, std::size_t) { return TRawReply::Close(TriggerReply(0)); });
        // Declared before the form, so the folder with the settings file is destroyed after the
        // window that uses it.
        TTempFolder folder("quorvane-window-tls");
        const std::string settings =
            folder.Write("quorvane.ini", "[Connection]\nCAFile=" + files.caFile +
                                             "\nClientCertificate=" + c.certificate +
                                             "\nClientKey=" + c.key + "\n");
        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        // Taken before the pointer is moved into the form. The move hands over ownership and
        // leaves the object where it is, so the reference still reaches it.
        TScriptedDialogs& dialogs = *scripted;
        form.SetDialogs(std::move(scripted));
        form.SetSettingsFileName(settings);
        form.eAddress->setText(QString::fromStdString(server.Url("/soap")));
        // One answer for the whole row; nullopt is queued too and plays the cancelled prompt.
        dialogs.PassphraseAnswers.push_back(c.answer);

        form.btnSendText->click();
        // The click only starts the send, so nothing may be checked before this wait returns.
        WaitUntilSendEnds(form);

        // Exactly one prompt, also after a wrong answer: the send ends with the error instead of
        // asking again.
        EXPECT_EQ(dialogs.PassphraseFiles,
                  std::vector<QString>{QString::fromStdString(c.encrypted)});
        std::vector<std::string> errors;
        for (const TShownError& error : dialogs.Errors) errors.push_back(error.Text.toStdString());
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(form.ResultLog().toStdString(), c.log);
        if (c.log.empty()) {
            // Counts connections, not requests, so even a TLS handshake begun without the key
            // would show.
            EXPECT_EQ(server.ConnectionCount(), 0u) << "nothing may be sent";
            continue;
        }
        EXPECT_EQ(server.RequestCount(), 1u);
        // Asked once for the window's life: the next send opens the file with what was typed.
        form.btnSendText->click();
        WaitUntilSendEnds(form);
        // Still the one prompt of the first send, although no second answer was queued.
        EXPECT_EQ(dialogs.PassphraseFiles.size(), 1u);
        // The log gains a second entry: "OK\r\n" has become "OK\r\nOK\r\n".
        EXPECT_EQ(form.ResultLog().toStdString(), c.log + c.log);
    }
}

}  // namespace

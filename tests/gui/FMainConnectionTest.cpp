// File > Connection...: the dialog shows what the settings file's [Connection] section holds,
// tells whether each file reads, and OK writes back exactly what the user changed.
#include <sys/stat.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "TestCertificates.h"
#include "app/ConnectionDialog.h"

namespace {

// A check that finds nothing wrong, for the tests that are not about the files.
TConnectionFilesCheck AllRead(const TConnectionSettings&) {
    return {};
}

std::optional<QString> NoBrowse(const QString&) {
    ADD_FAILURE() << "unexpected file chooser";
    return std::nullopt;
}

struct TShownCase {
    std::string name;
    TConnectionSettings stored;
    QRadioButton* (TConnectionDialog::*checked)() const;
    QString proxyEdit = {};
};

TEST(ConnectionDialog, ShowsWhatTheFileHolds) {
    const std::vector<TShownCase> cases = {
        {.name = "the system's settings",
         .stored = {.ProxyBypass = "localhost,.corp", .CAFile = "ca.pem"},
         .checked = &TConnectionDialog::SystemProxyButton},
        {.name = "no proxy",
         .stored = {.Proxy = "direct",
                    .ClientCertificate = "/home/me/me.pem",
                    .ClientKey = "/home/me/me.key"},
         .checked = &TConnectionDialog::NoProxyButton},
        {.name = "a proxy of its own",
         .stored = {.Proxy = "socks5://gate:1080"},
         .checked = &TConnectionDialog::ThisProxyButton,
         .proxyEdit = "socks5://gate:1080"},
        // Only the exact word means none; anything else is taken as the proxy's address.
        {.name = "a proxy named like the word",
         .stored = {.Proxy = "Direct"},
         .checked = &TConnectionDialog::ThisProxyButton,
         .proxyEdit = "Direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TConnectionDialog dialog(c.stored, AllRead, NoBrowse);
        for (QRadioButton* (TConnectionDialog::*button)() const :
             {&TConnectionDialog::SystemProxyButton, &TConnectionDialog::NoProxyButton,
              &TConnectionDialog::ThisProxyButton}) {
            EXPECT_EQ((dialog.*button)()->isChecked(), button == c.checked);
        }
        EXPECT_EQ(dialog.ProxyEdit()->text(), c.proxyEdit);
        EXPECT_EQ(dialog.ProxyEdit()->isEnabled(),
                  c.checked == &TConnectionDialog::ThisProxyButton);
        EXPECT_EQ(dialog.BypassEdit()->text().toStdString(), c.stored.ProxyBypass);
        EXPECT_EQ(dialog.CAFileEdit()->text().toStdString(), c.stored.CAFile);
        EXPECT_EQ(dialog.CertificateEdit()->text().toStdString(), c.stored.ClientCertificate);
        EXPECT_EQ(dialog.KeyEdit()->text().toStdString(), c.stored.ClientKey);
        // Unchanged, the dialog hands back what it was given.
        EXPECT_EQ(dialog.Settings(), c.stored);
    }
}

struct TChoiceCase {
    std::string name;
    QRadioButton* (TConnectionDialog::*choose)() const;
    QString typed = {};
    std::string proxy = {};  // as stored
    bool okEnabled = true;
};

TEST(ConnectionDialog, TheProxyChoiceMapsToTheStoredValue) {
    const std::vector<TChoiceCase> cases = {
        {.name = "system", .choose = &TConnectionDialog::SystemProxyButton, .typed = "http://x:1"},
        {.name = "none",
         .choose = &TConnectionDialog::NoProxyButton,
         .typed = "http://x:1",
         .proxy = "direct"},
        {.name = "this one",
         .choose = &TConnectionDialog::ThisProxyButton,
         .typed = "http://proxy.corp:3128",
         .proxy = "http://proxy.corp:3128"},
        // Without an address OK would silently mean the system's settings.
        {.name = "this one without an address",
         .choose = &TConnectionDialog::ThisProxyButton,
         .typed = " ",
         .proxy = " ",
         .okEnabled = false},
        // The settings file holds no secret; the proxy asks for them when it wants them.
        {.name = "this one with a password in it",
         .choose = &TConnectionDialog::ThisProxyButton,
         .typed = "http://me:secret@proxy.corp:3128",
         .proxy = "http://me:secret@proxy.corp:3128",
         .okEnabled = false},
        {.name = "an at sign in the path is no password",
         .choose = &TConnectionDialog::ThisProxyButton,
         .typed = "http://proxy.corp:3128/a@b",
         .proxy = "http://proxy.corp:3128/a@b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from another choice, so that each row changes it.
        TConnectionDialog dialog({.Proxy = "http://old:1"}, AllRead, NoBrowse);
        dialog.ProxyEdit()->setText(c.typed);
        (dialog.*c.choose)()->click();
        EXPECT_EQ(dialog.Settings().Proxy, c.proxy);
        EXPECT_EQ(dialog.OkButton()->isEnabled(), c.okEnabled);
    }
}

TEST(ConnectionDialog, TellsWhetherEachFileReadsAndBrowsesForOne) {
    using testsupport::TestCertificates;
    const auto& files = TestCertificates();
    TTempFolder folder("quorvane-connection-dialog");
    const std::string missing = folder.File("missing.pem");
    std::vector<QString> browsedFrom;
    TConnectionDialog dialog({.CAFile = missing}, CheckConnectionFiles,
                             [&](const QString& current) -> std::optional<QString> {
                                 browsedFrom.push_back(current);
                                 return QString::fromStdString(files.caFile);
                             });
    EXPECT_EQ(dialog.CAFileStatus()->text().toStdString(),
              "Cannot read the CA file \"" + missing + "\": No such file or directory");
    EXPECT_EQ(dialog.CertificateStatus()->text(), "") << "no certificate named";

    dialog.CAFileBrowseButton()->click();
    EXPECT_EQ(browsedFrom, std::vector<QString>{QString::fromStdString(missing)});
    EXPECT_EQ(dialog.CAFileEdit()->text().toStdString(), files.caFile);
    EXPECT_EQ(dialog.CAFileStatus()->text(), "Reads");

    dialog.CertificateEdit()->setText(QString::fromStdString(files.client.certificate));
    EXPECT_EQ(
        dialog.CertificateStatus()->text().toStdString(),
        "The client certificate \"" + files.client.certificate + "\" holds no PEM private key");
    dialog.KeyEdit()->setText(QString::fromStdString(files.clientEncryptedKey));
    EXPECT_EQ(dialog.CertificateStatus()->text(), "Reads; a send asks for its passphrase");
    dialog.KeyEdit()->setText(QString::fromStdString(files.client.key));
    EXPECT_EQ(dialog.CertificateStatus()->text(), "Reads");
}

class MainFormConnectionTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->SetSettingsFileName(settingsFile);
    }

    TTempFolder folder;
    const std::string settingsFile = folder.File("quorvane.ini");
};

// What the dialog is shown is the file's section as written (a relative name stays relative),
// and only what the user changed is written back.
TEST_F(MainFormConnectionTest, OkWritesExactlyTheChangedKeys) {
    folder.Write("quorvane.ini",
                 "; kept\r\n[Settings]\r\nAddress=http://h/\r\n[Connection]\r\n"
                 "Proxy=http://old:3128\r\nCAFile=missing-ca.pem\r\n[Other]\r\nx=1\r\n");
    dialogs->ConnectionAnswers.push_back(TConnectionSettings{
        .Proxy = "direct", .ProxyBypass = "localhost", .CAFile = "missing-ca.pem"});
    form->mnuConnection->trigger();

    ASSERT_EQ(dialogs->ConnectionShown.size(), 1u);
    EXPECT_EQ(dialogs->ConnectionShown[0],
              (TConnectionSettings{.Proxy = "http://old:3128", .CAFile = "missing-ca.pem"}));
    // The check takes a relative name from the settings file's folder, as a send does.
    EXPECT_EQ(dialogs->ConnectionChecks[0].CAFile, "Cannot read the CA file \"" +
                                                       folder.File("missing-ca.pem") +
                                                       "\": No such file or directory");
    EXPECT_EQ(
        ReadFileBytes(settingsFile),
        "; kept\r\n[Settings]\r\nAddress=http://h/\r\n[Connection]\r\n"
        "Proxy=direct\r\nCAFile=missing-ca.pem\r\nProxyBypass=localhost\r\n[Other]\r\nx=1\r\n");
    EXPECT_TRUE(dialogs->Errors.empty());
}

TEST_F(MainFormConnectionTest, CancelWritesNothingAndAReadOnlyFileIsSaidSo) {
    const std::string bytes = "[Connection]\nProxy=direct\n";
    folder.Write("quorvane.ini", bytes);
    dialogs->ConnectionAnswers.push_back(std::nullopt);
    form->mnuConnection->trigger();
    EXPECT_EQ(ReadFileBytes(settingsFile), bytes);
    EXPECT_TRUE(dialogs->Errors.empty());

    ASSERT_EQ(::chmod(settingsFile.c_str(), 0444), 0);
    dialogs->ConnectionAnswers.push_back(TConnectionSettings{.Proxy = "http://p:8080"});
    form->mnuConnection->trigger();
    EXPECT_EQ(ReadFileBytes(settingsFile), bytes);
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_EQ(dialogs->Errors[0].Text.toStdString(),
              "Cannot write the settings file \"" + settingsFile + "\"");
}

}  // namespace

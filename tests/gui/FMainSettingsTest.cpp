// The address is read from the settings file when the window is first shown and written back on
// an orderly close that finds it changed, but not when the session ends.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "FMainTestSupport.h"
#include "FolderLock.h"
#include "TempFolder.h"
#include "Utf16Bytes.h"
#include "settings/IniUtils.h"

namespace {

class MainFormSettingsTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->SetSettingsFileName(settingsFile);
    }

    void WriteSettingsFile(const std::string& content) { folder.Write("quorvane.ini", content); }
    bool SettingsFileExists() const { return std::filesystem::exists(settingsFile); }
    std::string StoredAddress() const {
        return ReadIniString(settingsFile, "Settings", "Address", "<absent>");
    }

    TTempFolder folder;
    const std::string settingsFile = folder.File("quorvane.ini");
};

TEST_F(MainFormSettingsTest, FirstRunShowsTheDefaultAndCloseWritesTheBox) {
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://localhost:50002/");
    EXPECT_FALSE(SettingsFileExists()) << "showing must not write";

    form->eAddress->setText("  http://typed.test:1/  ");
    form->close();
    EXPECT_EQ(StoredAddress(), "  http://typed.test:1/  ");
}

TEST_F(MainFormSettingsTest, ShowReadsTheStoredAddressOnce) {
    WriteSettingsFile("[Settings]\r\nAddress=http://stored.test:7/\r\n");
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://stored.test:7/");

    form->eAddress->setText("http://edited.test/");
    form->hide();
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://edited.test/");
}

TEST_F(MainFormSettingsTest, AnEmptyAddressIsWrittenAndReadBackEmpty) {
    form->show();
    form->eAddress->clear();
    form->close();
    EXPECT_EQ(StoredAddress(), "");

    TMainForm next;
    next.SetSettingsFileName(settingsFile);
    next.show();
    EXPECT_EQ(next.eAddress->text(), "");
}

TEST_F(MainFormSettingsTest, EveryOrderlyCloseWritesAChangedAddress) {
    struct Case {
        const char* name;
        std::function<void(TMainForm&)> close;
    };
    const std::vector<Case> cases = {
        {"Exit", [](TMainForm& f) { f.mnuExit->trigger(); }},
        {"close button, system menu, Alt+F4", [](TMainForm& f) { f.close(); }},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string file = folder.File("close" + std::to_string(i) + ".ini");
        const QString address = QString("http://closed-%1/").arg(i);
        TMainForm window;
        window.SetSettingsFileName(file);
        window.show();
        window.eAddress->setText(address);
        cases[i].close(window);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(ReadIniString(file, "Settings", "Address", "<absent>"), address.toStdString());
    }
}

TEST_F(MainFormSettingsTest, CloseWithoutChangeKeepsTheAddressAndTheRestOfTheFile) {
    WriteSettingsFile("[Other]\r\nKey=kept\r\n[Settings]\r\nAddress=http://same/\r\n");
    form->show();
    form->close();
    EXPECT_EQ(StoredAddress(), "http://same/");
    EXPECT_EQ(ReadIniString(settingsFile, "Other", "Key", "<absent>"), "kept");
}

TEST_F(MainFormSettingsTest, EndingTheSessionDoesNotWrite) {
    form->show();
    form->eAddress->setText("http://not-saved/");
    // The session manager's "die" reaches the application as a quit request, which closes the
    // windows.
    QEvent quit(QEvent::Quit);
    QApplication::sendEvent(qApp, &quit);
    EXPECT_FALSE(form->isVisible());
    form->close();
    EXPECT_FALSE(SettingsFileExists());
}

// What the reader gives back of some files is not what they hold (a value cut, bytes that are no
// UTF-8 replaced, a form it does not read); a close that leaves the address as it was shown must
// not write that back over the file.
TEST_F(MainFormSettingsTest, ACloseWithoutAnEditLeavesTheFileByteForByte) {
    const struct {
        const char* Name;
        std::optional<std::string> Bytes;  // nullopt: no file
    } cases[] = {
        {.Name = "a value that is no UTF-8",
         .Bytes = "[Settings]\r\nAddress=http://caf\xE9.test/\r\n"},
        {.Name = "a value past the reader's 1,023 characters",
         .Bytes = "[Settings]\r\nAddress=http://long.test/" + std::string(2000, 'p') + "\r\n"},
        {.Name = "a UTF-16 BE file",
         .Bytes = Utf16Be(u"[Settings]\r\nAddress=http://be.test/\r\n")},
        {.Name = "blanks around key and value",
         .Bytes = "[Settings]\r\n  Address =  http://x.test/  \r\n"},
        {.Name = "a value in single quotes", .Bytes = "[Settings]\r\nAddress='http://x.test/'\r\n"},
        {.Name = "a file without the address", .Bytes = "[Other]\r\nKey=kept\r\n"},
        {.Name = "no file at all", .Bytes = std::nullopt},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const std::string file = folder.File("unchanged" + std::to_string(i) + ".ini");
        if (cases[i].Bytes) folder.Write("unchanged" + std::to_string(i) + ".ini", *cases[i].Bytes);
        TMainForm window;
        window.SetSettingsFileName(file);
        window.show();
        window.close();
        if (cases[i].Bytes) {
            EXPECT_EQ(ReadFileBytes(file), *cases[i].Bytes);
        } else {
            EXPECT_FALSE(std::filesystem::exists(file));
        }
    }
}

// The settings file is readable by anyone who can read the user's files: an address goes into it
// without its password, and one that differs from the stored address only by a password leaves
// the file as it was.
TEST_F(MainFormSettingsTest, CloseWritesTheAddressWithoutItsPassword) {
    const struct {
        const char* Name;
        std::optional<std::string> Bytes;  // nullopt: no file
        QString Typed;
        std::string Expected;  // the whole file after the close
    } cases[] = {
        {.Name = "no file yet",
         .Bytes = std::nullopt,
         .Typed = "http://u:SECRETPW@127.0.0.1:18001/",
         .Expected = "[Settings]\r\nAddress=http://u@127.0.0.1:18001/\r\n"},
        {.Name = "another address stored",
         .Bytes = "[Settings]\r\nAddress=http://old.test/\r\n",
         .Typed = "https://operator:SECRETPW@triggers.test:8443/soap?x=1",
         .Expected = "[Settings]\r\nAddress=https://operator@triggers.test:8443/soap?x=1\r\n"},
        {.Name = "a password with a slash, which ends the host part early",
         .Bytes = std::nullopt,
         .Typed = "http://u:SECRET/PW@127.0.0.1:18001/",
         .Expected = "[Settings]\r\nAddress=http://u@127.0.0.1:18001/\r\n"},
        {.Name = "the stored address with a password typed in: nothing to write",
         .Bytes = "[Other]\r\nKey=kept\r\n[Settings]\r\nAddress = http://u@127.0.0.1:18001/\r\n",
         .Typed = "http://u:SECRETPW@127.0.0.1:18001/",
         .Expected =
             "[Other]\r\nKey=kept\r\n[Settings]\r\nAddress = http://u@127.0.0.1:18001/\r\n"},
        {.Name = "a user without a password is kept as typed",
         .Bytes = std::nullopt,
         .Typed = "http://u:@127.0.0.1:18001/",
         .Expected = "[Settings]\r\nAddress=http://u:@127.0.0.1:18001/\r\n"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        const std::string name = "password" + std::to_string(i) + ".ini";
        if (cases[i].Bytes) folder.Write(name, *cases[i].Bytes);
        TMainForm window;
        window.SetSettingsFileName(folder.File(name));
        window.show();
        window.eAddress->setText(cases[i].Typed);
        window.close();
        EXPECT_EQ(ReadFileBytes(folder.File(name)), cases[i].Expected);
    }
}

// What the window keeps of a send, the recent addresses and the window's place included.
TEST_F(MainFormSettingsTest, NoSectionOfTheFileHoldsThePasswordOfAnAddressSentTo) {
    form->show();
    form->eAddress->setText("http://u:SECRETPW@127.0.0.1:18001/");
    Answer(0);
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    form->resize(form->width() + 10, form->height() + 10);
    form->close();
    ASSERT_EQ(calls.size(), 1U);
    const std::string bytes = ReadFileBytes(settingsFile);
    EXPECT_EQ(StoredAddress(), "http://u@127.0.0.1:18001/");
    EXPECT_EQ(ReadIniString(settingsFile, "RecentAddresses", "Address1", "<absent>"),
              "http://u@127.0.0.1:18001/");
    EXPECT_EQ(bytes.find("SECRETPW"), std::string::npos) << bytes;
}

// The window starts with the stored address and closes without a word; the file keeps its value.
TEST_F(MainFormSettingsTest, AFolderThatCannotBeWrittenKeepsTheStoredAddress) {
    const std::string content = "[Settings]\r\nAddress=http://stored/\r\n";
    WriteSettingsFile(content);
    TLockedFolder locked(folder.Path().string());
    if (!locked.Locked()) GTEST_SKIP() << "no way to keep this user from writing in a folder";
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://stored/");
    form->eAddress->setText("http://typed/");
    form->close();
    locked.Unlock();

    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_EQ(ReadFileBytes(settingsFile), content);
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"quorvane.ini"});
}

}  // namespace

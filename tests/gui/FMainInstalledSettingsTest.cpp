// An installed window: it opens with the administrator's address while the user has no file of
// their own, and a close keeps the address in the user's file only.
#include <QLineEdit>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "settings/SettingsLocation.h"

namespace {

namespace fs = std::filesystem;

class MainFormInstalledTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        fs::create_directories(folder.Path() / "home");
        fs::create_directories(folder.Path() / "site/quorvane");
        folder.Write("site/quorvane/quorvane.ini", kSiteFile);
    }
    TSettingsFiles Files(const std::optional<std::string>& home) const {
        return SettingsFilesFor("/usr/bin/quorvane", "/usr/bin",
                                {std::nullopt, home, (folder.Path() / "site").string()});
    }

    const std::string kSiteFile = "[Settings]\nAddress=http://site.test/\n";
    TTempFolder folder;
    const std::string home = (folder.Path() / "home").string();
};

TEST_F(MainFormInstalledTest, TheSitesAddressFirstThenTheUsersOwn) {
    form->SetSettingsFiles(Files(home));
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://site.test/");
    form->eAddress->setText("http://mine.test/");
    form->close();

    EXPECT_EQ(ReadFileBytes(folder.Path() / "home/.config/quorvane/quorvane.ini"),
              "[Settings]\r\nAddress=http://mine.test/\r\n");
    EXPECT_EQ(ReadFileBytes(folder.Path() / "site/quorvane/quorvane.ini"), kSiteFile);
    EXPECT_EQ(folder.Entries(), (std::set<std::string>{"home", "site"}));

    TMainForm next;
    next.SetSettingsFiles(Files(home));
    next.show();
    EXPECT_EQ(next.eAddress->text(), "http://mine.test/");
}

// With no home to keep it in, the address is lost at close without a word, as with any file
// that cannot be written.
TEST_F(MainFormInstalledTest, WithoutAHomeTheCloseKeepsNothingAndSaysNothing) {
    form->SetSettingsFiles(Files(std::nullopt));
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://site.test/");
    form->eAddress->setText("http://mine.test/");
    form->close();
    EXPECT_TRUE(dialogs->Errors.empty());
    EXPECT_EQ(ReadFileBytes(folder.Path() / "site/quorvane/quorvane.ini"), kSiteFile);
    EXPECT_TRUE(fs::is_empty(folder.Path() / "home"));
}

}  // namespace

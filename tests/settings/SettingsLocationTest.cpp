// Where the settings file lives: beside a program run from where it was built or copied, in the
// configuration folders for an installed one.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "settings/IniUtils.h"
#include "settings/SettingsLocation.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kBin = "/usr/local/bin";

TEST(SettingsFilesFor, FollowTheExecutablesPlaceAndTheEnvironment) {
    const TSettingsEnvironment home{std::nullopt, "/home/ann", std::nullopt};
    const std::string annFile = "/home/ann/.config/quorvane/quorvane.ini";
    const std::string etcFile = "/etc/xdg/quorvane/quorvane.ini";
    const struct {
        const char* name;
        std::string executable;
        std::string binDir;
        TSettingsEnvironment environment;
        TSettingsFiles expected;
    } cases[] = {
        {"a build folder",
         "/home/ann/src/build/quorvane",
         kBin,
         home,
         {{"/home/ann/src/build/quorvane.ini"}, "/home/ann/src/build/quorvane.ini", ""}},
        {"a folder on a stick",
         "/media/stick/tools/quorvane",
         kBin,
         {"/cfg", "/home/ann", "/etc/xdg"},
         {{"/media/stick/tools/quorvane.ini"}, "/media/stick/tools/quorvane.ini", ""}},
        {"a folder below the bin folder",
         "/usr/local/bin/sub/quorvane",
         kBin,
         home,
         {{"/usr/local/bin/sub/quorvane.ini"}, "/usr/local/bin/sub/quorvane.ini", ""}},
        {"a folder whose name starts like it",
         "/usr/local/binx/quorvane",
         kBin,
         home,
         {{"/usr/local/binx/quorvane.ini"}, "/usr/local/binx/quorvane.ini", ""}},
        {"no bin folder known",
         "/usr/local/bin/quorvane",
         "",
         home,
         {{"/usr/local/bin/quorvane.ini"}, "/usr/local/bin/quorvane.ini", ""}},
        {"no executable known", "", kBin, home, {}},

        {"installed, HOME only",
         "/usr/local/bin/quorvane",
         kBin,
         home,
         {{annFile, etcFile}, annFile, "/home/ann/.config/quorvane"}},
        {"installed, bin folder spelt with a slash and a dot step",
         "/usr/local/bin/quorvane",
         "/usr/local/./bin/",
         home,
         {{annFile, etcFile}, annFile, "/home/ann/.config/quorvane"}},
        {"XDG_CONFIG_HOME wins over HOME",
         "/usr/local/bin/quorvane",
         kBin,
         {"/cfg/", "/home/ann", std::nullopt},
         {{"/cfg/quorvane/quorvane.ini", etcFile}, "/cfg/quorvane/quorvane.ini", "/cfg/quorvane"}},
        {"an empty XDG_CONFIG_HOME counts as unset",
         "/usr/local/bin/quorvane",
         kBin,
         {"", "/home/ann", std::nullopt},
         {{annFile, etcFile}, annFile, "/home/ann/.config/quorvane"}},
        {"a relative XDG_CONFIG_HOME counts as unset",
         "/usr/local/bin/quorvane",
         kBin,
         {"cfg", "/home/ann", std::nullopt},
         {{annFile, etcFile}, annFile, "/home/ann/.config/quorvane"}},
        {"XDG_CONFIG_DIRS in its order, relative and empty entries passed over",
         "/usr/local/bin/quorvane",
         kBin,
         {std::nullopt, "/home/ann", "rel:/site/::/vendor"},
         {{annFile, "/site/quorvane/quorvane.ini", "/vendor/quorvane/quorvane.ini"},
          annFile,
          "/home/ann/.config/quorvane"}},
        {"an empty XDG_CONFIG_DIRS counts as unset",
         "/usr/local/bin/quorvane",
         kBin,
         {std::nullopt, "/home/ann", ""},
         {{annFile, etcFile}, annFile, "/home/ann/.config/quorvane"}},
        {"no home: read the system's file, write nothing",
         "/usr/local/bin/quorvane",
         kBin,
         {std::nullopt, std::nullopt, std::nullopt},
         {{etcFile}, "", ""}},
        {"a relative HOME is no home",
         "/usr/local/bin/quorvane",
         kBin,
         {std::nullopt, "ann", "/site"},
         {{"/site/quorvane/quorvane.ini"}, "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TSettingsFiles files = SettingsFilesFor(c.executable, c.binDir, c.environment);
        EXPECT_EQ(files.ReadOrder, c.expected.ReadOrder);
        EXPECT_EQ(files.WriteFile, c.expected.WriteFile);
        EXPECT_EQ(files.FolderToCreate, c.expected.FolderToCreate);
    }
}

TEST(InstallBinDir, IsAnAbsoluteFolder) {
    const std::string binDir = InstallBinDir();
    ASSERT_FALSE(binDir.empty());
    EXPECT_EQ(binDir.front(), '/');
}

TEST(RunningExecutablePath, IsTheResolvedPathOfThisProgram) {
    EXPECT_EQ(RunningExecutablePath(), fs::read_symlink("/proc/self/exe").string());
}

// Sets an environment variable for one test and puts the old value back.
class TScopedVariable {
  public:
    TScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~TScopedVariable() { Set(old_); }
    TScopedVariable(const TScopedVariable&) = delete;
    TScopedVariable& operator=(const TScopedVariable&) = delete;

  private:
    void Set(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name_, value->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

// The build's own bin folder and this process's environment reach the rule.
TEST(CurrentSettingsFiles, KnowTheBuildsBinFolderAndTheEnvironment) {
    const TScopedVariable configHome("XDG_CONFIG_HOME", "/cfg");
    const TScopedVariable configDirs("XDG_CONFIG_DIRS", "/site");
    const std::string binDir = fs::weakly_canonical(InstallBinDir()).string();
    const TSettingsFiles installed = CurrentSettingsFiles(binDir + "/quorvane");
    EXPECT_EQ(installed.ReadOrder, (std::vector<std::string>{"/cfg/quorvane/quorvane.ini",
                                                             "/site/quorvane/quorvane.ini"}));
    EXPECT_EQ(installed.WriteFile, "/cfg/quorvane/quorvane.ini");

    const std::string here = RunningExecutablePath();
    EXPECT_EQ(CurrentSettingsFiles(here).WriteFile, IniFileNameFor(here));
}

TEST(CurrentSettingsEnvironment, AnUnsetHomeIsTakenFromThePasswordDatabase) {
    const TScopedVariable home("HOME", std::nullopt);
    const std::optional<std::string> found = CurrentSettingsEnvironment().Home;
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->substr(0, 1), "/");

    const TScopedVariable set("HOME", "/somewhere/else");
    EXPECT_EQ(CurrentSettingsEnvironment().Home, "/somewhere/else");
}

// ------------------------------------------------------------------------------------------
// Reading and writing through the installed program's files

class InstalledSettings : public ::testing::Test {
  protected:
    InstalledSettings() {
        fs::create_directories(folder_.Path() / "home");
        files_ = SettingsFilesFor(kBin + std::string("/quorvane"), kBin,
                                  {std::nullopt, (folder_.Path() / "home").string(),
                                   Path("site") + ":" + Path("vendor")});
    }
    std::string Path(const std::string& name) const { return (folder_.Path() / name).string(); }
    void Put(const std::string& config, const std::string& address) {
        fs::create_directories(folder_.Path() / config / "quorvane");
        folder_.Write(config + "/quorvane/quorvane.ini", "[Settings]\nAddress=" + address + "\n");
    }
    std::string Address() const {
        return ReadSettingsString(files_, "Settings", "Address", "default");
    }

    TTempFolder folder_{"settings-location"};
    TSettingsFiles files_;
};

TEST_F(InstalledSettings, TheFirstFileThatExistsIsRead) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> files;  // folder, stored address
        std::string expected;
    } cases[] = {
        {"none", {}, "default"},
        {"the second system folder's", {{"vendor", "http://vendor/"}}, "http://vendor/"},
        {"the first system folder's before the second's",
         {{"vendor", "http://vendor/"}, {"site", "http://site/"}},
         "http://site/"},
        {"the user's before the system's",
         {{"site", "http://site/"}, {"home/.config", "http://user/"}},
         "http://user/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [config, address] : c.files) Put(config, address);
        EXPECT_EQ(Address(), c.expected);
        for (const char* config : {"home/.config", "site", "vendor"}) {
            fs::remove_all(folder_.Path() / config);
        }
    }
}

// The user's file is the one read once it exists, even when it lacks the address: the
// administrator's address does not come back after the user has a file of their own.
TEST_F(InstalledSettings, TheUsersFileWithoutTheAddressGivesTheDefault) {
    Put("site", "http://site/");
    fs::create_directories(folder_.Path() / "home/.config/quorvane");
    folder_.Write("home/.config/quorvane/quorvane.ini", "[Other]\nKey=v\n");
    EXPECT_EQ(SettingsFileToRead(files_), Path("home/.config/quorvane/quorvane.ini"));
    EXPECT_EQ(Address(), "default");
}

TEST_F(InstalledSettings, AWriteGoesToTheUsersFileOnlyAndMakesItsFolders) {
    Put("site", "http://site/");
    const mode_t previous = ::umask(022);
    const bool written = WriteSettingsString(files_, "Settings", "Address", "http://mine/");
    ::umask(previous);
    ASSERT_TRUE(written);
    EXPECT_EQ(ReadFileBytes(Path("home/.config/quorvane/quorvane.ini")),
              "[Settings]\r\nAddress=http://mine/\r\n");
    EXPECT_EQ(ReadFileBytes(Path("site/quorvane/quorvane.ini")),
              "[Settings]\nAddress=http://site/\n");
    for (const char* made : {"home/.config", "home/.config/quorvane"}) {
        EXPECT_EQ(fs::status(Path(made)).permissions(), fs::perms::owner_all) << made;
    }
    EXPECT_EQ(folder_.Entries(), (std::set<std::string>{"home", "site"}));
    EXPECT_EQ(Address(), "http://mine/");
}

TEST_F(InstalledSettings, WithoutAHomeNothingIsWritten) {
    const TSettingsFiles homeless = SettingsFilesFor(kBin + std::string("/quorvane"), kBin,
                                                     {std::nullopt, std::nullopt, Path("site")});
    Put("site", "http://site/");
    EXPECT_EQ(ReadSettingsString(homeless, "Settings", "Address", "default"), "http://site/");
    EXPECT_FALSE(WriteSettingsString(homeless, "Settings", "Address", "http://mine/"));
    EXPECT_EQ(ReadFileBytes(Path("site/quorvane/quorvane.ini")),
              "[Settings]\nAddress=http://site/\n");
}

// Beside the executable no folder is ever made: a program in a folder that is gone keeps nothing.
TEST(PortableSettings, NoFolderIsMadeBesideTheExecutable) {
    const TTempFolder folder("settings-portable");
    const TSettingsFiles files =
        SettingsFilesFor((folder.Path() / "gone/quorvane").string(), kBin, {});
    EXPECT_EQ(ReadSettingsString(files, "Settings", "Address", "default"), "default");
    EXPECT_FALSE(WriteSettingsString(files, "Settings", "Address", "v"));
    EXPECT_TRUE(folder.Entries().empty());
}

}  // namespace

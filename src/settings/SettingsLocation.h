// Where the window keeps its settings. A program run from where it was built or copied keeps the
// file beside its executable; an installed one (its executable in the install's bin folder, known
// when it was built) keeps it in the user's configuration folder, and reads the administrator's
// file under the system configuration folders while the user has none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/IniUtils.h"

// The environment variables that decide the place; nullopt for one that is not set.
struct TSettingsEnvironment {
    std::optional<std::string> ConfigHome;  // XDG_CONFIG_HOME
    std::optional<std::string> Home;        // HOME
    std::optional<std::string> ConfigDirs;  // XDG_CONFIG_DIRS
};

struct TSettingsFiles {
    // The files that a read looks at in turn; the first one that exists is read, and when none
    // does the default serves.
    std::vector<std::string> ReadOrder;
    // The one file that a write goes to; empty when there is none, and then writes fail.
    std::string WriteFile;
    // Made, with the folders above it, before a write: empty beside the executable.
    std::string FolderToCreate;
};

// The settings file's name below each configuration folder.
inline constexpr const char* kSettingsFileBelowConfig = "quorvane/quorvane.ini";

// Whether `executable` lies in `installBinDir`, the folder that this build's programs install to:
// such a program keeps its files in the user's folders, any other beside itself.
bool IsInstalledExecutable(const std::string& executable, const std::string& installBinDir);

// The files of the window whose executable has the resolved path `windowExecutable`, for a build
// whose programs install to `installBinDir`. Configuration folders that are not absolute paths
// do not count.
TSettingsFiles SettingsFilesFor(const std::string& windowExecutable,
                                const std::string& installBinDir,
                                const TSettingsEnvironment& environment);

// The absolute bin folder that this build's programs install to.
std::string InstallBinDir();
// The same with its links resolved, to compare with a running executable's resolved path.
std::string ResolvedInstallBinDir();

// This process's environment; HOME, when not set, is the user's home in the password database.
TSettingsEnvironment CurrentSettingsEnvironment();

// The running executable's resolved path; empty when the system does not tell it.
std::string RunningExecutablePath();

// The files of the window at `windowExecutable`, for this build and this process's environment.
TSettingsFiles CurrentSettingsFiles(const std::string& windowExecutable);

// Of `files.ReadOrder`, the first that exists; the first one when none does; empty when there
// are none.
std::string SettingsFileToRead(const TSettingsFiles& files);

// ReadIniString on the file to read; the default when there is none.
std::string ReadSettingsString(const TSettingsFiles& files, const std::string& section,
                               const std::string& key, const std::string& defaultValue);

// WriteIniString on the file to write, first making its folder when it has one to make (mode
// 0700, as a user's configuration folder is kept). False when there is no file to write or it
// cannot be written. Never raises.
bool WriteSettingsString(const TSettingsFiles& files, const std::string& section,
                         const std::string& key, const std::string& value);
// The same for several keys of one section, written together or not at all (WriteIniStrings).
bool WriteSettingsStrings(const TSettingsFiles& files, const std::string& section,
                          const std::vector<TIniEntry>& entries);

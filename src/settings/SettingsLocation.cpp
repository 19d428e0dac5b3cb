#include "settings/SettingsLocation.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>

#include "settings/IniUtils.h"

#ifndef QUORVANE_INSTALL_BINDIR
#error "QUORVANE_INSTALL_BINDIR names the install's bin folder; the build defines it"
#endif

namespace {

namespace fs = std::filesystem;

// A configuration folder counts only as an absolute path; a relative one would change with the
// working folder.
std::optional<fs::path> AbsoluteFolder(const std::optional<std::string>& value) {
    if (!value || value->empty() || value->front() != '/') return std::nullopt;
    return fs::path(*value);
}

// The folder without "." or ".." steps and without a slash at its end, so that two spellings of
// one folder compare equal.
fs::path Normal(const fs::path& folder) {
    fs::path normal = folder.lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) {
        normal = normal.parent_path();
    }
    return normal;
}

std::optional<fs::path> UserConfigFolder(const TSettingsEnvironment& environment) {
    if (auto configHome = AbsoluteFolder(environment.ConfigHome)) return configHome;
    if (auto home = AbsoluteFolder(environment.Home)) return *home / ".config";
    return std::nullopt;
}

std::vector<fs::path> SystemConfigFolders(const TSettingsEnvironment& environment) {
    const std::string list = environment.ConfigDirs && !environment.ConfigDirs->empty()
                                 ? *environment.ConfigDirs
                                 : std::string("/etc/xdg");
    std::vector<fs::path> folders;
    size_t begin = 0;
    for (;;) {
        const size_t colon = list.find(':', begin);
        const std::string entry = list.substr(begin, colon - begin);
        if (auto folder = AbsoluteFolder(entry)) folders.push_back(*folder);
        if (colon == std::string::npos) break;
        begin = colon + 1;
    }
    return folders;
}

std::optional<std::string> Variable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<std::string> HomeFromPasswordDatabase() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr) {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

bool Exists(const std::string& file) {
    struct stat info {};
    // A file that is there but cannot be looked at is still the user's: it is not passed over.
    return ::stat(file.c_str(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

bool IsInstalledExecutable(const std::string& executable, const std::string& installBinDir) {
    return !installBinDir.empty() &&
           Normal(fs::path(executable).parent_path()) == Normal(fs::path(installBinDir));
}

TSettingsFiles SettingsFilesFor(const std::string& windowExecutable,
                                const std::string& installBinDir,
                                const TSettingsEnvironment& environment) {
    TSettingsFiles files;
    if (windowExecutable.empty()) return files;
    if (!IsInstalledExecutable(windowExecutable, installBinDir)) {
        files.WriteFile = IniFileNameFor(windowExecutable);
        files.ReadOrder.push_back(files.WriteFile);
        return files;
    }
    if (const auto userFolder = UserConfigFolder(environment)) {
        const fs::path userFile = *userFolder / kSettingsFileBelowConfig;
        files.WriteFile = userFile.string();
        files.FolderToCreate = userFile.parent_path().string();
        files.ReadOrder.push_back(files.WriteFile);
    }
    for (const fs::path& folder : SystemConfigFolders(environment)) {
        files.ReadOrder.push_back((folder / kSettingsFileBelowConfig).string());
    }
    return files;
}

std::string InstallBinDir() {
    return QUORVANE_INSTALL_BINDIR;
}

TSettingsEnvironment CurrentSettingsEnvironment() {
    TSettingsEnvironment environment{Variable("XDG_CONFIG_HOME"), Variable("HOME"),
                                     Variable("XDG_CONFIG_DIRS")};
    if (!environment.Home || environment.Home->empty()) {
        environment.Home = HomeFromPasswordDatabase();
    }
    return environment;
}

std::string RunningExecutablePath() {
    std::string path(4096, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) return {};
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

std::string ResolvedInstallBinDir() {
    // The executable's path has its links resolved; the bin folder's must be too, or an
    // install under a linked folder would not know itself.
    std::error_code error;
    fs::path binDir = fs::weakly_canonical(InstallBinDir(), error);
    if (error) binDir = InstallBinDir();
    return binDir.string();
}

TSettingsFiles CurrentSettingsFiles(const std::string& windowExecutable) {
    return SettingsFilesFor(windowExecutable, ResolvedInstallBinDir(),
                            CurrentSettingsEnvironment());
}

std::string SettingsFileToRead(const TSettingsFiles& files) {
    for (const std::string& file : files.ReadOrder) {
        if (Exists(file)) return file;
    }
    return files.ReadOrder.empty() ? std::string() : files.ReadOrder.front();
}

std::string ReadSettingsString(const TSettingsFiles& files, const std::string& section,
                               const std::string& key, const std::string& defaultValue) {
    return ReadIniString(SettingsFileToRead(files), section, key, defaultValue);
}

bool WriteSettingsString(const TSettingsFiles& files, const std::string& section,
                         const std::string& key, const std::string& value) {
    return WriteSettingsStrings(files, section, {{key, value}});
}

bool WriteSettingsStrings(const TSettingsFiles& files, const std::string& section,
                          const std::vector<TIniEntry>& entries) {
    if (files.WriteFile.empty()) return false;
    try {
        if (!files.FolderToCreate.empty()) {
            // 0700, as the user's configuration folders are kept: nobody else reads them.
            fs::path made;
            for (const fs::path& step : fs::path(files.FolderToCreate)) {
                made /= step;
                if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
            }
        }
    } catch (const std::exception&) {
        return false;
    }
    return WriteIniStrings(files.WriteFile, section, entries);
}

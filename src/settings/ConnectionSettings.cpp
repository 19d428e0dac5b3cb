#include "settings/ConnectionSettings.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "settings/IniUtils.h"
#include "transport/TlsFileCheck.h"

namespace {

constexpr const char* kSection = "Connection";

// A relative name from the settings file's folder: the file travels with what it names, and the
// program may be started from anywhere.
std::string FromSettingsFolder(const std::string& settingsFile, const std::string& name) {
    if (name.empty() || settingsFile.empty()) return name;
    const std::filesystem::path path(name);
    if (path.is_absolute()) return name;
    return (std::filesystem::path(settingsFile).parent_path() / path).string();
}

// The keys with their members, in the order a new section lists them.
struct TKeyOf {
    const char* Key;
    std::string TConnectionSettings::*Member;
};
constexpr TKeyOf kKeys[] = {
    {"Proxy", &TConnectionSettings::Proxy},
    {"ProxyBypass", &TConnectionSettings::ProxyBypass},
    {"CAFile", &TConnectionSettings::CAFile},
    {"ClientCertificate", &TConnectionSettings::ClientCertificate},
    {"ClientKey", &TConnectionSettings::ClientKey},
};

// The reason a file cannot serve, found without opening it: a FIFO or a device would hold the
// reader (and the window) without end.
std::string NotARegularFile(const char* what, const std::string& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (error)
        return "Cannot read the " + std::string(what) + " \"" + path + "\": " + error.message();
    if (!std::filesystem::is_regular_file(status)) {
        return "The " + std::string(what) + " \"" + path + "\" is not a regular file";
    }
    return {};
}

// Empty when `options` serve; the reason otherwise. A missing passphrase is no reason.
std::string TlsProblem(const TConnectionOptions& options, bool& needsPassphrase) {
    try {
        CheckTlsFiles(options);
    } catch (const ETlsPassphraseError& e) {
        if (!e.Missing()) return e.Message();
        needsPassphrase = true;
    } catch (const Exception& e) {
        return e.Message();
    }
    return {};
}

}  // namespace

TConnectionSettings ReadStoredConnectionSettings(const TSettingsFiles& files) {
    const std::string file = SettingsFileToRead(files);
    TConnectionSettings stored;
    for (const TKeyOf& key : kKeys) stored.*key.Member = ReadIniString(file, kSection, key.Key, "");
    return stored;
}

TConnectionSettings WithFilesFromSettingsFolder(const TSettingsFiles& files,
                                                TConnectionSettings stored) {
    const std::string file = SettingsFileToRead(files);
    for (std::string* name : {&stored.CAFile, &stored.ClientCertificate, &stored.ClientKey}) {
        *name = FromSettingsFolder(file, *name);
    }
    return stored;
}

TConnectionSettings ReadConnectionSettings(const TSettingsFiles& files) {
    return WithFilesFromSettingsFolder(files, ReadStoredConnectionSettings(files));
}

bool WriteConnectionSettings(const TSettingsFiles& files, const TConnectionSettings& stored,
                             const TConnectionSettings& wanted) {
    std::vector<TIniEntry> changed;
    for (const TKeyOf& key : kKeys) {
        if (stored.*key.Member != wanted.*key.Member) {
            changed.push_back({key.Key, wanted.*key.Member});
        }
    }
    return changed.empty() || WriteSettingsStrings(files, kSection, changed);
}

TConnectionFilesCheck CheckConnectionFiles(const TConnectionSettings& settings) {
    TConnectionFilesCheck check;
    if (!settings.CAFile.empty()) {
        check.CAFile = NotARegularFile("CA file", settings.CAFile);
        if (check.CAFile.empty()) {
            TConnectionOptions options;
            options.CAFile = settings.CAFile;
            check.CAFile = TlsProblem(options, check.NeedsPassphrase);
        }
    }
    if (!settings.ClientCertificate.empty() || !settings.ClientKey.empty()) {
        if (!settings.ClientCertificate.empty()) {
            check.ClientCertificate =
                NotARegularFile("client certificate", settings.ClientCertificate);
        }
        if (check.ClientCertificate.empty() && !settings.ClientKey.empty()) {
            check.ClientCertificate = NotARegularFile("client key", settings.ClientKey);
        }
        if (check.ClientCertificate.empty()) {
            TConnectionOptions options;
            options.ClientCertificate = settings.ClientCertificate;
            options.ClientKey = settings.ClientKey;
            check.ClientCertificate = TlsProblem(options, check.NeedsPassphrase);
        }
    }
    return check;
}

TConnectionOptions ConnectionOptionsOf(const TConnectionSettings& settings) {
    TConnectionOptions options;
    options.Proxy = settings.Proxy;
    options.ProxyBypass = settings.ProxyBypass;
    options.CAFile = settings.CAFile;
    options.ClientCertificate = settings.ClientCertificate;
    options.ClientKey = settings.ClientKey;
    return options;
}

#include "settings/ConnectionSettings.h"

#include <filesystem>

#include "settings/IniUtils.h"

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

}  // namespace

TConnectionSettings ReadConnectionSettings(const TSettingsFiles& files) {
    const std::string file = SettingsFileToRead(files);
    const auto read = [&file](const char* key) { return ReadIniString(file, kSection, key, ""); };
    const auto readFileName = [&](const char* key) { return FromSettingsFolder(file, read(key)); };
    return {
        .Proxy = read("Proxy"),
        .ProxyBypass = read("ProxyBypass"),
        .CAFile = readFileName("CAFile"),
        .ClientCertificate = readFileName("ClientCertificate"),
        .ClientKey = readFileName("ClientKey"),
    };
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

/*
 * Prepares and inspects a desktop session confined to a temporary home. One function looks for the
 * programs, schema and plugins the session needs, so that a test can tell why it cannot run.
 * Another makes the runtime folder and builds the arguments for env, and the last searches /proc
 * for look-up processes by the home in their environment. The home's path is what ties these
 * processes to one test.
 */
#include "GnomeSession.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace testsupport {

std::string MissingForGnomeSession() {
    for (const char* program :
         {"/usr/bin/dbus-run-session", "/usr/bin/gsettings", "/usr/bin/env"}) {
        if (!std::filesystem::exists(program)) return std::string(program) + " is not installed";
    }
    if (!std::filesystem::exists(
            "/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml")) {
        return "the schema org.gnome.system.proxy (gsettings-desktop-schemas) is not installed";
    }
    // Each flag stays set once any of the library folders has the file, so the pieces may lie in
    // different folders.
    bool backend = false;
    bool gnomePlugin = false;
    bool pacRunner = false;
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
        const std::filesystem::path lib(folder);
        backend = backend || std::filesystem::exists(lib / "gio/modules/libdconfsettings.so");
        std::error_code error;
        // With `error` passed, a missing libproxy folder gives an empty loop instead of an
        // exception. The plugins sit one level down, in a folder per version.
        for (const auto& version : std::filesystem::directory_iterator(lib / "libproxy", error)) {
            gnomePlugin =
                gnomePlugin || std::filesystem::exists(version.path() / "modules/config_gnome3.so");
            pacRunner = pacRunner ||
                        std::filesystem::exists(version.path() / "modules/pacrunner_webkit.so");
        }
    }
    if (!backend) return "the dconf GSettings backend (dconf-gsettings-backend) is not installed";
    if (!gnomePlugin)
        return "libproxy's GNOME plugin (libproxy1-plugin-gsettings) is not installed";
    if (!pacRunner) return "libproxy's PAC runner (libproxy1-plugin-webkit) is not installed";
    return {};
}

std::vector<std::string> GnomeSessionEnvironment(const TTempFolder& home, bool desktopSession) {
    const std::string runtime = home.File("run");
    std::filesystem::create_directory(runtime);
    // The XDG rules want the runtime folder open to its owner alone, hence mode 0700.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::vector<std::string> arguments = {
        "-i",
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "HOME=" + home.Path().string(),
        "XDG_CONFIG_HOME=" + home.File("config"),
        "XDG_RUNTIME_DIR=" + runtime,
        "GSETTINGS_BACKEND=dconf",
    };
    // The sanitizers' settings of a sanitized build reach quorvane-send as they would without
    // the clean environment.
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name)) {
            arguments.push_back(std::string(name) + "=" + value);
        }
    }
    if (desktopSession) {
        arguments.push_back("XDG_CURRENT_DESKTOP=GNOME");
        arguments.push_back("GNOME_DESKTOP_SESSION_ID=this-is-deprecated");
    }
    return arguments;
}

bool ProxyLookupRunsIn(const TTempFolder& home) {
    // Entries in environ end with a null byte. With it in the marker, the home "/tmp/a" does not
    // match a process whose home is "/tmp/ab".
    const std::string marker = "HOME=" + home.Path().string() + '\0';
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream command(entry.path() / "cmdline");
        // A process that ended during the scan, or a /proc entry that is no process, reads as
        // empty text and is passed over.
        const std::string line((std::istreambuf_iterator<char>(command)),
                               std::istreambuf_iterator<char>());
        if (line.find("quorvane-proxy-lookup") == std::string::npos) continue;
        std::ifstream environment(entry.path() / "environ");
        const std::string variables((std::istreambuf_iterator<char>(environment)),
                                    std::istreambuf_iterator<char>());
        if (variables.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace testsupport

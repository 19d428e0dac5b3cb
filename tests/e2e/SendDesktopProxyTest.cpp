// quorvane-send inside a GNOME session of its own (a private session bus, the settings in a
// temporary home) reaches quorvane-mock-service through the proxy that the desktop's settings
// name, fixed or by a PAC script; outside a desktop session it neither asks nor loads libproxy. A
// PAC script that never returns holds the send no longer than its time limits, or a cancel.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ForwardProxy.h"
#include "MockServiceProcess.h"
#include "StalledPeers.h"
#include "TempFolder.h"

using testsupport::ForwardProxy;
using testsupport::PollUntil;

namespace {

// Sets the desktop's proxy settings with gsettings inside the private session, then runs
// quorvane-send there with the dynamic loader telling which libraries it loads. Arguments:
// the proxy's port, the PAC file's URL, quorvane-send and the service's address.
constexpr const char* kSessionScript = R"(set -e
gsettings set org.gnome.system.proxy ignore-hosts "[]"
gsettings set org.gnome.system.proxy.http host 127.0.0.1
gsettings set org.gnome.system.proxy.http port "$1"
gsettings set org.gnome.system.proxy autoconfig-url "$2"
gsettings set org.gnome.system.proxy mode "$5"
LD_DEBUG=libs exec "$3" --address "$4" --text hello -v
)";

struct TDesktopCase {
    const char* name;
    const char* mode;  // org.gnome.system.proxy's mode: "manual", "auto" (PAC) or "none"
    bool desktopSession = true;
    // Expected:
    std::string proxyLine;
    bool throughProxy;
    bool libproxyLoaded;
};

const TDesktopCase kCases[] = {
    {.name = "a proxy set in the desktop's settings",
     .mode = "manual",
     .proxyLine = "* Proxy: http://127.0.0.1:{proxy} (from the desktop's settings)\n",
     .throughProxy = true,
     .libproxyLoaded = true},
    {.name = "a PAC script set in the desktop's settings",
     .mode = "auto",
     .proxyLine = "* Proxy: http://127.0.0.1:{proxy} (from the desktop's settings (PAC))\n",
     .throughProxy = true,
     .libproxyLoaded = true},
    {.name = "no proxy in the desktop's settings",
     .mode = "none",
     .proxyLine = "* Proxy: none (from the desktop's settings)\n",
     .throughProxy = false,
     .libproxyLoaded = true},
    {.name = "outside a desktop session the desktop's settings do not count",
     .mode = "manual",
     .desktopSession = false,
     .proxyLine = "* Proxy: none\n",
     .throughProxy = false,
     .libproxyLoaded = false},
};

// What the session needs, or why it cannot be had here; empty when all is there.
std::string MissingForTheSession() {
    for (const char* program :
         {"/usr/bin/dbus-run-session", "/usr/bin/gsettings", "/usr/bin/env"}) {
        if (!std::filesystem::exists(program)) return std::string(program) + " is not installed";
    }
    if (!std::filesystem::exists(
            "/usr/share/glib-2.0/schemas/org.gnome.system.proxy.gschema.xml")) {
        return "the schema org.gnome.system.proxy (gsettings-desktop-schemas) is not installed";
    }
    bool backend = false;
    bool gnomePlugin = false;
    bool pacRunner = false;
    for (const char* folder :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
        const std::filesystem::path lib(folder);
        backend = backend || std::filesystem::exists(lib / "gio/modules/libdconfsettings.so");
        std::error_code error;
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

// /usr/bin/env's arguments up to the program it runs: a clean environment, in which nothing of
// the test's own (a proxy, a session) may leak in, and the session bus's services see the same
// home as gsettings; `desktopSession` adds what a GNOME session sets.
std::vector<std::string> SessionEnvironment(const TTempFolder& home, bool desktopSession) {
    const std::string runtime = home.File("run");
    std::filesystem::create_directory(runtime);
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

std::string Filled(std::string text, const std::string& proxyPort) {
    if (const auto at = text.find("{proxy}"); at != std::string::npos) {
        text.replace(at, 7, proxyPort);
    }
    return text;
}

TEST(SendDesktopProxy, SendsThroughTheProxyOfTheDesktopsSettings) {
    if (const std::string missing = MissingForTheSession(); !missing.empty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: the desktop's proxy settings cannot be tried here: "
                     << missing << " (./test installs what is missing)";
    }
    for (const TDesktopCase& c : kCases) {
        SCOPED_TRACE(c.name);
        MockServiceProcess mock;
        ASSERT_TRUE(mock.Started()) << mock.StartFailure();
        ForwardProxy proxy;
        const TTempFolder home("quorvane-desktop");
        const std::string port = std::to_string(proxy.Port());
        const std::string pac = home.Write(
            "proxy.pac",
            "function FindProxyForURL(url, host) { return \"PROXY 127.0.0.1:" + port + "\"; }\n");

        std::vector<std::string> arguments = SessionEnvironment(home, c.desktopSession);
        for (const std::string& argument :
             {std::string("dbus-run-session"), std::string("--"), std::string("sh"),
              std::string("-c"), std::string(kSessionScript), std::string("sh"), port,
              "file://" + pac, BuiltProgram("quorvane-send"), mock.Address(),
              std::string(c.mode)}) {
            arguments.push_back(argument);
        }
        const ProcessResult sent = RunProgram("/usr/bin/env", arguments);

        EXPECT_EQ(sent.ExitCode, 0) << sent.Stderr;
        EXPECT_EQ(sent.Stdout, "OK\n") << sent.Stderr;
        EXPECT_NE(sent.Stderr.find(Filled(c.proxyLine, port)), std::string::npos) << sent.Stderr;
        EXPECT_EQ(proxy.Heads().size(), c.throughProxy ? 1u : 0u) << sent.Stderr;
        EXPECT_EQ(sent.Stderr.find("libproxy.so.1") != std::string::npos, c.libproxyLoaded)
            << "the dynamic loader's account of quorvane-send";
        EXPECT_EQ(mock.Stop(), 0);
        EXPECT_EQ(mock.RequestLines().size(), 1u);
    }
}

}  // namespace

namespace {

// Sets a PAC script in the desktop's settings inside the private session, notes the shell's
// process id, which quorvane-send then takes over, and runs it. Arguments: the PAC file's URL,
// the file for the id, then quorvane-send and its arguments.
constexpr const char* kEndlessPacScript = R"(set -e
gsettings set org.gnome.system.proxy ignore-hosts "[]"
gsettings set org.gnome.system.proxy autoconfig-url "$1"
gsettings set org.gnome.system.proxy mode auto
echo $$ > "$2"
shift 2
exec "$@"
)";

// Generous: it catches a send that is never stopped, not a slow one.
constexpr auto kStopsWithin = std::chrono::seconds(20);

// Whether a proxy look-up program started under the home `home` still runs anywhere (its
// environment tells it from those of tests running beside this one).
bool LookupStillRuns(const TTempFolder& home) {
    const std::string marker = "HOME=" + home.Path().string() + '\0';
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::ifstream command(entry.path() / "cmdline");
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

struct TEndlessPacCase {
    const char* name;
    std::vector<std::string> options{};
    // Sent to quorvane-send once the desktop is being asked: SIGINT cancels; SIGKILL leaves the
    // look-up program to end by itself.
    int signal = 0;
    // Expected on standard error.
    std::string stderrHas = {};
};

TEST(SendDesktopProxy, APacScriptThatNeverReturnsIsStoppedByTheTimeLimitsAndByACancel) {
    if (const std::string missing = MissingForTheSession(); !missing.empty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: the desktop's proxy settings cannot be tried here: "
                     << missing << " (./test installs what is missing)";
    }
    const TEndlessPacCase cases[] = {
        {.name = "--max-time",
         .options = {"--max-time", "1"},
         .stderrHas = "The desktop's proxy settings gave no answer within "},
        {.name = "--connect-timeout",
         .options = {"--connect-timeout", "1"},
         .stderrHas = "The desktop's proxy settings gave no answer within "},
        {.name = "a cancel", .signal = SIGINT, .stderrHas = "Cancelled\n"},
        {.name = "quorvane-send killed", .signal = SIGKILL},
    };
    for (const TEndlessPacCase& c : cases) {
        SCOPED_TRACE(c.name);
        MockServiceProcess mock;
        ASSERT_TRUE(mock.Started()) << mock.StartFailure();
        const TTempFolder home("quorvane-endless-pac");
        const std::string pac =
            home.Write("endless.pac", "function FindProxyForURL(url, host) { for (;;) {} }\n");
        const std::string pidFile = home.File("send.pid");
        std::vector<std::string> arguments = SessionEnvironment(home, true);
        for (const std::string& argument :
             {std::string("dbus-run-session"), std::string("--"), std::string("sh"),
              std::string("-c"), std::string(kEndlessPacScript), std::string("sh"), "file://" + pac,
              pidFile, BuiltProgram("quorvane-send"), std::string("--address"), mock.Address(),
              std::string("--text"), std::string("hello"), std::string("-v")}) {
            arguments.push_back(argument);
        }
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        RunningProcess sending("/usr/bin/env", arguments);

        pid_t sender = -1;
        ASSERT_TRUE(PollUntil(
            [&] {
                std::ifstream file(pidFile);
                return static_cast<bool>(file >> sender);
            },
            kStopsWithin))
            << sending.Stderr();
        if (c.signal != 0) {
            EXPECT_TRUE(PollUntil(
                [&] {
                    return sending.Stderr().find("* Asking the desktop's proxy settings\n") !=
                           std::string::npos;
                },
                kStopsWithin))
                << sending.Stderr();
            ::kill(sender, c.signal);
        }
        if (!sending.WaitAtMost(kStopsWithin)) {
            ADD_FAILURE() << "quorvane-send still runs: " << sending.Stderr();
            ::kill(sender, SIGKILL);
            sending.Wait();
            continue;
        }
        if (c.signal == 0) {
            EXPECT_EQ(sending.Wait(), 2) << sending.Stderr();
        }
        EXPECT_NE(sending.Stderr().find(c.stderrHas), std::string::npos) << sending.Stderr();
        EXPECT_TRUE(PollUntil([&] { return !LookupStillRuns(home); }, kStopsWithin))
            << "a look-up program is left running";
        EXPECT_EQ(mock.Stop(), 0);
        EXPECT_EQ(mock.RequestLines().size(), 0u);
    }
}

}  // namespace

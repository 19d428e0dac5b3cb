// quorvane-send inside a GNOME session of its own (a private session bus, the settings in a
// temporary home) reaches quorvane-mock-service through the proxy that the desktop's settings
// name, fixed or by a PAC script; outside a desktop session it neither asks nor loads libproxy. A
// PAC script that never returns holds the send no longer than its time limits, or a cancel, and
// the look-up program running it does not outlive quorvane-send, even one killed outright.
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
#include "GnomeSession.h"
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

std::string Filled(std::string text, const std::string& proxyPort) {
    if (const auto at = text.find("{proxy}"); at != std::string::npos) {
        text.replace(at, 7, proxyPort);
    }
    return text;
}

TEST(SendDesktopProxy, SendsThroughTheProxyOfTheDesktopsSettings) {
    if (const std::string missing = testsupport::MissingForGnomeSession(); !missing.empty()) {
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

        std::vector<std::string> arguments =
            testsupport::GnomeSessionEnvironment(home, c.desktopSession);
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
    if (const std::string missing = testsupport::MissingForGnomeSession(); !missing.empty()) {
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
        std::vector<std::string> arguments = testsupport::GnomeSessionEnvironment(home, true);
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
        EXPECT_TRUE(PollUntil([&] { return !testsupport::ProxyLookupRunsIn(home); }, kStopsWithin))
            << "a look-up program is left running";
        EXPECT_EQ(mock.Stop(), 0);
        EXPECT_EQ(mock.RequestLines().size(), 0u);
    }
}

}  // namespace

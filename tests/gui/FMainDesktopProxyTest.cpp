// The window inside a GNOME session of the test's own whose proxy settings hand every address to
// a PAC script that never returns: Esc ends the send at once, and so does closing the window;
// nothing reaches the service and no look-up program is left behind.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "EnvironmentVariable.h"
#include "FMainTestSupport.h"
#include "GnomeSession.h"
#include "MockServiceProcess.h"
#include "RawHttpServer.h"
#include "StalledPeers.h"
#include "TempFolder.h"

namespace {

using testsupport::PollUntil;
using testsupport::RawHttpServer;
using testsupport::TEnvironmentVariable;

// Generous: it catches a send that is never stopped, not a slow one.
constexpr auto kStopsWithin = std::chrono::seconds(20);

constexpr const char* kEndlessPacScript = R"(set -e
gsettings set org.gnome.system.proxy ignore-hosts "[]"
gsettings set org.gnome.system.proxy autoconfig-url "$1"
gsettings set org.gnome.system.proxy mode auto
)";

TEST(MainFormDesktopProxy, APacScriptThatNeverReturnsIsEndedByEscAndByClosingTheWindow) {
    if (const std::string missing = testsupport::MissingForGnomeSession(); !missing.empty()) {
        GTEST_SKIP() << "SKIPPED LOUDLY: the desktop's proxy settings cannot be tried here: "
                     << missing << " (./test installs what is missing)";
    }
    const struct {
        const char* name;
        std::function<void(TMainForm&)> stop;
        // Expected once stopped.
        bool visible;
        QString statusStart;
    } cases[] = {
        {"Esc",
         [](TMainForm& form) {
             QTest::keyClick(form.eText, Qt::Key_Escape);
             WaitUntilSendEnds(form);
         },
         true, "Cancelled after "},
        // The window waits for its send's worker before it closes.
        {"closing the window", [](TMainForm& form) { form.close(); }, false, ""},
    };
    const TTempFolder home("quorvane-window-pac");
    const std::vector<std::string> session = testsupport::GnomeSessionEnvironment(home, false);
    std::vector<std::string> bus = session;
    for (const char* argument : {"dbus-daemon", "--session", "--nofork", "--print-address=1"}) {
        bus.emplace_back(argument);
    }
    RunningProcess daemon("/usr/bin/env", bus);
    ASSERT_TRUE(PollUntil([&] { return daemon.Lines().size() == 1u; }, kStopsWithin))
        << daemon.Stderr();
    const std::string address = daemon.Lines()[0];
    const std::string pac =
        home.Write("endless.pac", "function FindProxyForURL(url, host) { for (;;) {} }\n");
    std::vector<std::string> settings = session;
    for (const std::string& argument :
         {"DBUS_SESSION_BUS_ADDRESS=" + address, std::string("sh"), std::string("-c"),
          std::string(kEndlessPacScript), std::string("sh"), "file://" + pac}) {
        settings.push_back(argument);
    }
    const ProcessResult set = RunProgram("/usr/bin/env", settings);
    ASSERT_EQ(set.ExitCode, 0) << set.Stderr;

    // The window's process inside that session, with no proxy of its own.
    std::vector<std::unique_ptr<TEnvironmentVariable>> environment;
    const auto setVariable = [&](const char* name, const std::string& value) {
        environment.push_back(std::make_unique<TEnvironmentVariable>(name, value));
    };
    setVariable("DBUS_SESSION_BUS_ADDRESS", address);
    setVariable("HOME", home.Path().string());
    setVariable("XDG_CONFIG_HOME", home.File("config"));
    setVariable("XDG_RUNTIME_DIR", home.File("run"));
    setVariable("GSETTINGS_BACKEND", "dconf");
    setVariable("XDG_CURRENT_DESKTOP", "GNOME");
    setVariable("GNOME_DESKTOP_SESSION_ID", "this-is-deprecated");
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        setVariable(name, "");
    }

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawHttpServer service;
        TMainForm form;
        auto scripted = std::make_unique<TScriptedDialogs>();
        TScriptedDialogs* dialogs = scripted.get();
        form.SetDialogs(std::move(scripted));
        TMemoryKeyring::TEntries noEntries;
        form.SetKeyring(std::make_unique<TMemoryKeyring>(noEntries, false));
        form.SetSettingsFileName(home.File("quorvane.ini"));
        form.show();
        // Esc is the Cancel item's shortcut, which fires only in the active window; offscreen, a
        // window shown is made active later, or not at all.
        QApplication::setActiveWindow(&form);
        form.eAddress->setText(QString::fromStdString(service.Url("/soap")));
        form.eText->setPlainText("hello");
        form.btnSendText->click();
        ASSERT_TRUE(form.Sending());
        ASSERT_TRUE(RunEventsUntil([&] { return testsupport::ProxyLookupRunsIn(home); }))
            << "the desktop's settings were never asked";

        c.stop(form);
        EXPECT_FALSE(form.Sending());
        EXPECT_EQ(form.isVisible(), c.visible);
        EXPECT_TRUE(form.lblSendStatus->text().startsWith(c.statusStart))
            << form.lblSendStatus->text().toStdString();
        EXPECT_EQ(form.ResultLog(), "");
        EXPECT_TRUE(dialogs->Errors.empty());
        EXPECT_EQ(service.ConnectionCount(), 0u) << "nothing reaches the service";
        EXPECT_TRUE(PollUntil([&] { return !testsupport::ProxyLookupRunsIn(home); }, kStopsWithin))
            << "a look-up program is left running";
    }
    daemon.Stop(SIGTERM);
}

}  // namespace

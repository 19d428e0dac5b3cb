// The desktop's proxy settings asked through a program of their own: its answer or its failure
// comes back, and one that never answers is killed once the send stops waiting, by its deadline or
// by a cancel. Small shell programs stand in for quorvane-proxy-lookup.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "StalledPeers.h"
#include "TempFolder.h"
#include "common/Exceptions.h"
#include "common/SendControl.h"
#include "transport/DesktopProxyProcess.h"

using testsupport::PollUntil;
using namespace std::chrono_literals;

namespace {

constexpr const char* kUrl = "http://service.example:8080/soap";
// Generous: it catches a wait that never ends, not a slow one.
constexpr auto kEndsWithin = 20s;

// Writes `script` as an executable program; it notes its process id and its argument beside
// itself first.
std::string Program(const TTempFolder& folder, const std::string& script) {
    const std::string path = folder.Write("lookup",
                                          "#!/bin/sh\necho \"$1\" > \"$(dirname \"$0\")/asked\"\n"
                                          "echo $$ > \"$(dirname \"$0\")/pid\"\n" +
                                              script);
    chmod(path.c_str(), 0755);
    return path;
}

std::optional<pid_t> NotedProcess(const TTempFolder& folder) {
    std::ifstream file(folder.File("pid"));
    pid_t pid = -1;
    if (file >> pid) return pid;
    return std::nullopt;
}

bool Runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

const TSystemProxySources kNoEnvironment{.Environment = {}, .Desktop = nullptr};

TEST(DesktopProxyProcess, TheProgramsAnswerOrItsFailure) {
    struct TCase {
        const char* name;
        std::string script;
        std::vector<std::string> proxies = {};
        std::string failure = {};
    };
    const TCase cases[] = {
        {.name = "a list, best first",
         .script = "echo http://gate:3128\necho direct://\n",
         .proxies = {"http://gate:3128", "direct://"}},
        {.name = "the program's own failure",
         .script = "echo 'libproxy.so.1: cannot open shared object file'\nexit 1\n",
         .failure = "libproxy.so.1: cannot open shared object file"},
        {.name = "a program that crashed",
         .script = "kill -SEGV $$\n",
         .failure = "quorvane-proxy-lookup ended by signal 11"},
        {.name = "an unexpected exit status",
         .script = "echo half\nexit 3\n",
         .failure = "quorvane-proxy-lookup ended with status 3: half"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFolder folder("quorvane-lookup");
        TDesktopProxyProcess desktop(Program(folder, c.script), kNoEnvironment);
        const TDesktopProxyAnswer answer = desktop.ProxiesFor(kUrl, {});
        EXPECT_EQ(answer.Proxies, c.proxies);
        EXPECT_EQ(answer.Failure, c.failure);
        EXPECT_FALSE(answer.TimedOut);
        std::ifstream asked(folder.File("asked"));
        std::string url;
        std::getline(asked, url);
        EXPECT_EQ(url, kUrl);
    }
}

TEST(DesktopProxyProcess, AProgramThatCannotStartIsAFailure) {
    const TTempFolder folder("quorvane-lookup");
    TDesktopProxyProcess desktop(folder.File("missing"), kNoEnvironment);
    const TDesktopProxyAnswer answer = desktop.ProxiesFor(kUrl, {});
    EXPECT_TRUE(answer.Proxies.empty());
    EXPECT_NE(answer.Failure.find("could not be started"), std::string::npos) << answer.Failure;
}

// A PAC script that never returns: the wait ends at the deadline, and the program is gone.
TEST(DesktopProxyProcess, AProgramThatNeverAnswersIsKilledAtTheDeadline) {
    const TTempFolder folder("quorvane-lookup");
    TDesktopProxyProcess desktop(Program(folder, "while :; do :; done\n"), kNoEnvironment);
    const TDesktopProxyAnswer answer =
        desktop.ProxiesFor(kUrl, {.Deadline = std::chrono::steady_clock::now() + 300ms});
    EXPECT_TRUE(answer.TimedOut);
    EXPECT_TRUE(answer.Proxies.empty());
    // A program killed before it came to note its id was never seen running at all.
    if (const auto pid = NotedProcess(folder)) {
        EXPECT_FALSE(Runs(*pid));
    }
}

TEST(DesktopProxyProcess, ACancelEndsTheWaitAndKillsTheProgram) {
    const TTempFolder folder("quorvane-lookup");
    TDesktopProxyProcess desktop(Program(folder, "while :; do :; done\n"), kNoEnvironment);
    TSendControl control;
    std::optional<pid_t> pid;
    std::thread canceller([&] {
        PollUntil([&] { return (pid = NotedProcess(folder)).has_value(); }, kEndsWithin);
        control.Cancel();
    });
    EXPECT_THROW(desktop.ProxiesFor(kUrl, {.Deadline = {}, .Control = &control}), EAbort);
    canceller.join();
    ASSERT_TRUE(pid.has_value()) << "the program never started";
    EXPECT_FALSE(Runs(*pid));
}

}  // namespace

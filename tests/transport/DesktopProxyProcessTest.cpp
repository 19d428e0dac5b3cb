// The desktop's proxy settings asked through a program of their own, kept between questions: its
// answer or its failure comes back; one program answers every later question; one that never
// answers is killed once the send stops waiting, by its deadline or by a cancel, and one that
// ended is replaced; a send waiting for another's question waits within its own deadline. Small
// bash programs stand in for quorvane-proxy-lookup.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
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

// Writes a program that answers question after question with `answer` (bash, with the address
// in $url); for each question it first notes the address and its own process id beside itself.
std::string Program(const TTempFolder& folder, const std::string& answer) {
    const std::string path = folder.Write("lookup",
                                          "#!/bin/bash\nfolder=\"$(dirname \"$0\")\"\n"
                                          "while IFS= read -r -d '' url; do\n"
                                          "printf '%s\\0' \"$url\" >> \"$folder/asked\"\n"
                                          "echo $$ >> \"$folder/pids\"\n" +
                                              answer + "\ndone\n");
    chmod(path.c_str(), 0755);
    return path;
}

// Answers "ok" with the address asked about as its one proxy, except for an address that holds
// "endless", where it runs for ever as a PAC script may.
const std::string kEchoOrLoop =
    "case \"$url\" in *endless*) while :; do :; done;; esac\nprintf 'ok\\0%s\\0\\0' \"$url\"";

// The addresses asked about, in order.
std::vector<std::string> Asked(const TTempFolder& folder) {
    std::ifstream file(folder.File("asked"));
    std::vector<std::string> asked;
    for (std::string url; std::getline(file, url, '\0');) asked.push_back(url);
    return asked;
}

// The process id that took each question, in order.
std::vector<pid_t> Pids(const TTempFolder& folder) {
    std::ifstream file(folder.File("pids"));
    std::vector<pid_t> pids;
    for (pid_t pid; file >> pid;) pids.push_back(pid);
    return pids;
}

bool Runs(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

// Gone, or ended and not yet reaped by its parent.
bool Ended(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(file, stat)) return true;
    const auto name = stat.rfind(')');
    return name != std::string::npos && stat.compare(name, 3, ") Z") == 0;
}

const TSystemProxySources kNoEnvironment{.Environment = {}, .Desktop = nullptr};

TDesktopProxyAnswer Ask(TDesktopProxyProcess& desktop, const std::string& url) {
    return desktop.ProxiesFor(url, {.Deadline = std::chrono::steady_clock::now() + kEndsWithin});
}

TEST(DesktopProxyProcess, TheProgramsAnswerOrItsFailure) {
    struct TCase {
        const char* name;
        std::string answer;
        std::vector<std::string> proxies = {};
        std::string failure = {};
    };
    const TCase cases[] = {
        {.name = "a list, best first",
         .answer = "printf 'ok\\0http://gate:3128\\0direct://\\0\\0'",
         .proxies = {"http://gate:3128", "direct://"}},
        {.name = "an empty list", .answer = "printf 'ok\\0\\0'"},
        {.name = "the program's own failure",
         .answer = "printf 'failed\\0libproxy.so.1: cannot open shared object file\\0\\0'",
         .failure = "libproxy.so.1: cannot open shared object file"},
        {.name = "a program that crashed",
         .answer = "kill -SEGV $$",
         .failure = "quorvane-proxy-lookup ended by signal 11"},
        {.name = "an unexpected exit status",
         .answer = "printf 'ok\\0half'; exit 3",
         .failure = "quorvane-proxy-lookup ended with status 3: ok half"},
        {.name = "more than one reply",
         .answer = "printf 'ok\\0direct://\\0\\0ok\\0\\0'",
         .failure = "quorvane-proxy-lookup answered what it should not: ok direct://  ok"},
        {.name = "a reply of another kind",
         .answer = "printf 'maybe\\0direct://\\0\\0'",
         .failure = "quorvane-proxy-lookup answered what it should not: maybe direct://"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFolder folder("quorvane-lookup");
        TDesktopProxyProcess desktop(Program(folder, c.answer), kNoEnvironment);
        const TDesktopProxyAnswer answer = Ask(desktop, kUrl);
        EXPECT_EQ(answer.Proxies, c.proxies);
        EXPECT_EQ(answer.Failure, c.failure);
        EXPECT_FALSE(answer.TimedOut);
        EXPECT_EQ(Asked(folder), std::vector<std::string>{kUrl});
    }
}

TEST(DesktopProxyProcess, AProgramThatCannotStartIsAFailure) {
    const TTempFolder folder("quorvane-lookup");
    TDesktopProxyProcess desktop(folder.File("missing"), kNoEnvironment);
    const TDesktopProxyAnswer answer = desktop.ProxiesFor(kUrl, {});
    EXPECT_TRUE(answer.Proxies.empty());
    EXPECT_NE(answer.Failure.find("could not be started"), std::string::npos) << answer.Failure;
}

// Loading libproxy is what a look-up costs: a batch must not pay it for every text. An address
// with a line break in it is one question, answered as such.
TEST(DesktopProxyProcess, OneProgramAnswersEveryLaterQuestion) {
    const TTempFolder folder("quorvane-lookup");
    const std::vector<std::string> urls = {kUrl, "http://a.example/x\nhttp://b.example/",
                                           "https://c.example/soap"};
    std::optional<pid_t> pid;
    {
        TDesktopProxyProcess desktop(Program(folder, kEchoOrLoop), kNoEnvironment);
        for (const std::string& url : urls) {
            SCOPED_TRACE(url);
            const TDesktopProxyAnswer answer = Ask(desktop, url);
            EXPECT_EQ(answer.Failure, "");
            EXPECT_EQ(answer.Proxies, std::vector<std::string>{url});
        }
        EXPECT_EQ(Asked(folder), urls);
        const std::vector<pid_t> pids = Pids(folder);
        ASSERT_EQ(pids.size(), urls.size());
        EXPECT_EQ(pids, std::vector<pid_t>(urls.size(), pids[0])) << "one program for all";
        pid = pids[0];
        EXPECT_TRUE(Runs(*pid)) << "kept between questions";
    }
    EXPECT_FALSE(Runs(*pid)) << "ended with its owner";
}

// A question given up kills its program; so does a program found ended. Either way the next
// question is answered by a new one.
TEST(DesktopProxyProcess, AProgramKilledOrEndedIsReplacedAtTheNextQuestion) {
    struct TCase {
        const char* name;
        // What happens to the first program, and the failure (or cancel) that its question meets.
        std::function<void(TDesktopProxyProcess&, pid_t)> end;
    };
    const TCase cases[] = {
        {"a question that never gets an answer, at its deadline",
         [](TDesktopProxyProcess& desktop, pid_t) {
             const TDesktopProxyAnswer answer = desktop.ProxiesFor(
                 "http://endless/", {.Deadline = std::chrono::steady_clock::now() + 300ms});
             EXPECT_TRUE(answer.TimedOut);
             EXPECT_TRUE(answer.Proxies.empty());
         }},
        {"a question that never gets an answer, cancelled",
         [](TDesktopProxyProcess& desktop, pid_t) {
             TSendControl control;
             std::thread canceller([&] {
                 // Not a timing: the cancel ends the wait whenever it comes.
                 std::this_thread::sleep_for(100ms);
                 control.Cancel();
             });
             EXPECT_THROW(
                 desktop.ProxiesFor("http://endless/", {.Deadline = {}, .Control = &control}),
                 EAbort);
             canceller.join();
         }},
        {"a program killed between two questions",
         [](TDesktopProxyProcess&, pid_t pid) {
             ::kill(pid, SIGKILL);
             EXPECT_TRUE(PollUntil([pid] { return Ended(pid); }, kEndsWithin));
         }},
        {"a program that ends during a question",
         [](TDesktopProxyProcess& desktop, pid_t) {
             EXPECT_EQ(Ask(desktop, "http://exit/").Failure,
                       "quorvane-proxy-lookup ended with status 0");
         }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TTempFolder folder("quorvane-lookup");
        TDesktopProxyProcess desktop(
            Program(folder, "[ \"$url\" = http://exit/ ] && exit 0\n" + kEchoOrLoop),
            kNoEnvironment);
        EXPECT_EQ(Ask(desktop, kUrl).Proxies, std::vector<std::string>{kUrl});
        const std::vector<pid_t> first = Pids(folder);
        ASSERT_EQ(first.size(), 1u);
        c.end(desktop, first[0]);

        EXPECT_EQ(Ask(desktop, kUrl).Proxies, std::vector<std::string>{kUrl});
        const std::vector<pid_t> pids = Pids(folder);
        ASSERT_FALSE(pids.empty());
        EXPECT_NE(pids.back(), first[0]) << "answered by a new program";
        EXPECT_FALSE(Runs(first[0])) << "the first program is gone";
    }
}

// One question at a time: a send waiting behind another's question that never returns gives up
// at its own deadline, or on its cancel, without asking and without killing the other's program.
TEST(DesktopProxyProcess, ASendWaitingForItsTurnKeepsItsOwnDeadlineAndCancel) {
    const TTempFolder folder("quorvane-lookup");
    TDesktopProxyProcess desktop(Program(folder, kEchoOrLoop), kNoEnvironment);
    TSendControl first;
    std::thread hanging([&] {
        EXPECT_THROW(desktop.ProxiesFor("http://endless/", {.Deadline = {}, .Control = &first}),
                     EAbort);
    });
    ASSERT_TRUE(PollUntil([&] { return Pids(folder).size() == 1u; }, kEndsWithin));
    const pid_t pid = Pids(folder)[0];

    const TDesktopProxyAnswer waited =
        desktop.ProxiesFor(kUrl, {.Deadline = std::chrono::steady_clock::now() + 300ms});
    EXPECT_TRUE(waited.TimedOut);
    TSendControl third;
    std::thread canceller([&] {
        // Not a timing: the cancel ends the wait whenever it comes.
        std::this_thread::sleep_for(100ms);
        third.Cancel();
    });
    EXPECT_THROW(desktop.ProxiesFor(kUrl, {.Deadline = {}, .Control = &third}), EAbort);
    canceller.join();
    EXPECT_EQ(Asked(folder), std::vector<std::string>{"http://endless/"}) << "only the first asked";
    EXPECT_TRUE(Runs(pid)) << "the first send's question is its own to give up";

    first.Cancel();
    hanging.join();
    EXPECT_FALSE(Runs(pid));
    EXPECT_EQ(Ask(desktop, kUrl).Proxies, std::vector<std::string>{kUrl});
}

}  // namespace

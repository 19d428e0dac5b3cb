// quorvane-send's journal, tried from outside: a start and an end for every text, a start left
// behind by a process killed in the middle of a send, two runs with parallel workers sharing one
// journal, a journal that cannot be written, and the journal a portable program keeps beside
// itself as its settings say.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "HeldFileLock.h"
#include "JournalLines.h"
#include "MockServiceProcess.h"
#include "StalledPeers.h"
#include "TempFolder.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The records of each send by name, start first.
std::map<std::string, std::vector<json>> BySendName(const std::vector<json>& records) {
    std::map<std::string, std::vector<json>> sends;
    for (const json& record : records) sends[record["name"].get<std::string>()].push_back(record);
    return sends;
}

class SendJournalTest : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(service.Started()) << service.StartFailure(); }

    MockServiceProcess service{{"--result", "7", "--error-text", "seven"}};
    TTempFolder folder;
};

TEST_F(SendJournalTest, EveryTextHasAStartAndAnEndAndNoSecret) {
    const std::string journal = folder.File("journal.jsonl");
    const std::string password = "Pa55-in-the-address";
    const std::string address =
        "http://user:" + password + "@127.0.0.1:" + std::to_string(service.Port()) + "/";
    const std::string missing = folder.File("missing.txt");
    const ProcessResult run = RunProgram(
        BuiltProgram("quorvane-send"), {"--journal", journal, "--keep-going", "--address", address,
                                        "--text", "go", "--file", missing, "--text", "\xc3\xbc"});
    EXPECT_EQ(run.ExitCode, 2) << run.Stderr;

    const std::vector<json> records = JournalLines(journal);
    ASSERT_EQ(records.size(), 6u);
    auto sends = BySendName(records);
    ASSERT_EQ(sends.size(), 3u);
    const struct {
        std::string Name;
        json Bytes;
        json Result;
    } expected[] = {
        {"text#1", 2, 7},
        {missing, nullptr, nullptr},
        {"text#2", 2, 7},
    };
    for (const auto& e : expected) {
        SCOPED_TRACE(e.Name);
        const std::vector<json>& send = sends[e.Name];
        ASSERT_EQ(send.size(), 2u);
        EXPECT_EQ(send[0]["record"], "start");
        EXPECT_EQ(send[1]["record"], "end");
        EXPECT_EQ(send[0]["id"], send[1]["id"]);
        for (const json& record : send) {
            EXPECT_EQ(record["program"], "quorvane-send");
            EXPECT_EQ(record["address"],
                      "http://user:****@127.0.0.1:" + std::to_string(service.Port()) + "/");
            EXPECT_EQ(record["bytes"], e.Bytes);
        }
        EXPECT_EQ(send[1]["result"], e.Result);
        EXPECT_EQ(send[1]["cancelled"], false);
        EXPECT_EQ(send[1]["attempts"], 1);
    }
    EXPECT_EQ(sends["text#1"][1]["errorText"], "seven");
    EXPECT_EQ(sends["text#1"][1]["error"], nullptr);
    EXPECT_EQ(sends[missing][1]["delivery"], "not-sent");
    EXPECT_NE(sends[missing][1]["error"], nullptr);
    // Two texts of the same size, told apart by their digests.
    EXPECT_NE(sends["text#1"][0]["sha256"], sends["text#2"][0]["sha256"]);

    const std::string bytes = ReadFileBytes(journal);
    EXPECT_EQ(bytes.find(password), std::string::npos);
    EXPECT_EQ(bytes.find("Authorization"), std::string::npos);
    EXPECT_EQ(bytes.find("\"text\""), std::string::npos) << "texts kept unasked";
}

TEST_F(SendJournalTest, AFailureToConnectIsJournaledWhereItHappened) {
    const std::string journal = folder.File("journal.jsonl");
    const HeldPort refusing(false);
    const ProcessResult run =
        RunProgram(BuiltProgram("quorvane-send"),
                   {"--journal", journal, "--address",
                    "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/", "--text", "go"});
    EXPECT_EQ(run.ExitCode, 2) << run.Stderr;
    const std::vector<json> records = JournalLines(journal);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["phase"], "connecting");
    EXPECT_EQ(records[1]["result"], nullptr);
    // The error box text, as the run printed it.
    EXPECT_EQ(records[1]["error"].get<std::string>() + "\n", run.Stderr);
}

TEST_F(SendJournalTest, AProcessKilledInTheMiddleOfASendLeavesItsStart) {
    const std::string journal = folder.File("journal.jsonl");
    testsupport::TStalledPeer peer({testsupport::TStall::Answer});
    RunningProcess send(BuiltProgram("quorvane-send"),
                        {"--journal", journal, "--address", peer.Url(), "--text", "job 7"});
    ASSERT_TRUE(
        testsupport::PollUntil([&] { return peer.HoldsAt(testsupport::TStall::Answer); }, 30s));
    send.Signal(SIGKILL);
    send.Wait();
    const std::vector<json> records = JournalLines(journal);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["record"], "start");
    EXPECT_EQ(records[0]["name"], "text#1");
    EXPECT_EQ(records[0]["bytes"], 5);
}

TEST_F(SendJournalTest, TwoRunsWithParallelWorkersShareOneJournal) {
    const std::string journal = folder.File("journal.jsonl");
    constexpr int kLines = 200;
    std::string lines;
    for (int i = 0; i < kLines; ++i) lines += "job " + std::to_string(i) + "\n";
    const std::string texts = folder.Write("texts.txt", lines);
    const std::vector<std::string> arguments = {
        "--journal", journal,      "--address", service.Address(), "--lines", "--file",
        texts,       "--parallel", "8"};
    RunningProcess first(BuiltProgram("quorvane-send"), arguments);
    RunningProcess second(BuiltProgram("quorvane-send"), arguments);
    EXPECT_EQ(first.Wait(), 1) << first.Stderr();
    EXPECT_EQ(second.Wait(), 1) << second.Stderr();

    const std::vector<json> records = JournalLines(journal);
    EXPECT_EQ(records.size(), 4u * kLines);
    std::map<std::string, std::vector<std::string>> kindsOfId;
    std::map<long, int> recordsOfPid;
    for (const json& record : records) {
        kindsOfId[record["id"]].push_back(record["record"]);
        ++recordsOfPid[record["pid"].get<long>()];
    }
    EXPECT_EQ(kindsOfId.size(), 2u * kLines);
    for (const auto& [id, kinds] : kindsOfId) {
        EXPECT_EQ(kinds, (std::vector<std::string>{"start", "end"})) << id;
    }
    ASSERT_EQ(recordsOfPid.size(), 2u);
    for (const auto& [pid, count] : recordsOfPid) EXPECT_EQ(count, 2 * kLines) << pid;
}

TEST_F(SendJournalTest, AJournalThatCannotBeWrittenIsSaidOnceAndTheSendsGoOn) {
    const std::string blocker = folder.Write("blocker", "a file, not a folder");
    const ProcessResult run = RunProgram(BuiltProgram("quorvane-send"),
                                         {"--journal", blocker + "/journal.jsonl", "--address",
                                          service.Address(), "--text", "a", "--text", "b"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Stdout, "text#1: Error: 7\ntext#1: seven\ntext#2: Error: 7\ntext#2: seven\n");
    EXPECT_EQ(run.Stderr, "quorvane-send: cannot write the send journal \"" + blocker +
                              "/journal.jsonl\": Not a directory; the sends go on without it\n");
}

// A FIFO in the journal's place held the send until someone read it; another process holding the
// journal's lock held it for as long as it held the lock. Each is said once and the sends go on.
TEST_F(SendJournalTest, AJournalThatWouldHoldTheSendIsSaidOnceAndTheSendsGoOn) {
    const struct {
        const char* Name;
        bool Fifo;  // else a regular file whose lock another process holds
        const char* Reason;
    } cases[] = {
        {"lock held", false, "another process has held its lock for more than 500 ms"},
        {"FIFO", true, "it is no regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder own;
        const std::string journal = own.File("journal.jsonl");
        std::optional<THeldFileLock> held;
        if (c.Fifo) {
            ASSERT_EQ(mkfifo(journal.c_str(), 0600), 0);
        } else {
            held.emplace(journal);
        }
        const ProcessResult run =
            RunProgram(BuiltProgram("quorvane-send"),
                       {"--journal", journal, "--address", service.Address(), "--text", "a"});
        if (held) {
            EXPECT_FALSE(held->WriterBlocked()) << "it waited for the lock without a deadline";
        }
        EXPECT_EQ(run.ExitCode, 1);
        EXPECT_EQ(run.Stdout, "Error: 7\nseven\n");
        EXPECT_EQ(run.Stderr, "quorvane-send: cannot write the send journal \"" + journal +
                                  "\": " + c.Reason + "; the sends go on without it\n");
    }
}

// A copy of quorvane-send in a folder of its own is a portable program: its journal lies beside
// it unless its settings or options say otherwise.
TEST_F(SendJournalTest, APortableProgramJournalsBesideItselfAsItsSettingsSay) {
    const struct {
        const char* Name;
        std::string Settings;  // quorvane.ini beside it
        std::vector<std::string> Options;
        bool BesideItself;  // the journal lies beside the program
        bool Elsewhere;     // the journal lies in the file --journal names
        bool TextKept;
    } cases[] = {
        {"by default", "", {}, true, false, false},
        {"turned off in the settings", "[Journal]\nEnabled=0\n", {}, false, false, false},
        {"turned off for the run", "", {"--no-journal"}, false, false, false},
        {"another file for the run",
         "[Journal]\nEnabled=0\n",
         {"--journal", "OTHER"},
         false,
         true,
         false},
        {"texts kept by the settings", "[Journal]\nKeepTexts=1\n", {}, true, false, true},
        {"texts kept for the run", "", {"--journal-texts"}, true, false, true},
    };
    const std::filesystem::path built = BuiltProgram("quorvane-send");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder portable("quorvane-portable");
        const std::filesystem::path program = portable.Path() / "quorvane-send";
        std::filesystem::copy_file(built, program);
        if (!c.Settings.empty()) portable.Write("quorvane.ini", c.Settings);
        const std::string other = portable.File("other.jsonl");
        std::vector<std::string> arguments = {"--address", service.Address(), "--text", "job 9"};
        for (const std::string& option : c.Options) {
            arguments.push_back(option == "OTHER" ? other : option);
        }
        const ProcessResult run = RunProgram(program.string(), arguments);
        EXPECT_EQ(run.ExitCode, 1) << run.Stderr;
        EXPECT_EQ(run.Stderr, "");
        const std::string beside = portable.File("quorvane-journal.jsonl");
        EXPECT_EQ(std::filesystem::exists(beside), c.BesideItself);
        EXPECT_EQ(std::filesystem::exists(other), c.Elsewhere);
        const std::vector<json> records = JournalLines(c.Elsewhere ? other : beside);
        if (!c.BesideItself && !c.Elsewhere) continue;
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].contains("text"), c.TextKept);
        if (c.TextKept) {
            EXPECT_EQ(records[0]["text"], "job 9");
        }
    }
}

}  // namespace

// The journal file: whole lines from every writer at once, its folder and mode, its rotation
// noticed by every writer, and a journal that cannot be written never stopping a send.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "HeldFileLock.h"
#include "JournalLines.h"
#include "TempFolder.h"
#include "journal/SendJournal.h"

namespace {

using nlohmann::json;

TSendEnd AnOutcome() {
    TSendEnd end;
    end.Outcome = TriggerOutcome{0, u""};
    end.Delivery = TDelivery::Answered;
    return end;
}

struct TProblems {
    std::vector<std::string> Told;
    TSendJournal::TProblem Hear() {
        return [this](const std::string& message) { Told.push_back(message); };
    }
};

TEST(SendJournal, MakesItsFolderPrivateAndTheFileForTheUserAlone) {
    TTempFolder folder;
    const std::string file = folder.File("state/quorvane/journal.jsonl");
    TProblems problems;
    {
        TSendJournal journal(file, "quorvane", problems.Hear(), {});
        journal.End(journal.Start("http://h/", "input pane", std::u16string_view(u"go")),
                    AnOutcome());
    }
    EXPECT_TRUE(problems.Told.empty());
    struct stat made {};
    ASSERT_EQ(stat(folder.File("state/quorvane").c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(file.c_str(), &made), 0);
    EXPECT_EQ(made.st_mode & 0777, 0600u);
    const std::vector<json> records = JournalLines(file);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["record"], "start");
    EXPECT_EQ(records[1]["record"], "end");
    EXPECT_EQ(records[0]["id"], records[1]["id"]);
}

// Writers in one process on separate opens of the file, as separate processes would have it, and
// threads sharing one writer, as --parallel workers do.
TEST(SendJournal, ConcurrentWritersLeaveWholeLines) {
    TTempFolder folder;
    const std::string file = folder.File("journal.jsonl");
    constexpr int kWriters = 3;
    constexpr int kThreadsEach = 4;
    constexpr int kSendsEach = 100;
    // Long enough that a line torn by another writer would show.
    const std::u16string text(3000, u'x');
    std::vector<std::unique_ptr<TSendJournal>> journals;
    for (int i = 0; i < kWriters; ++i) {
        journals.push_back(std::make_unique<TSendJournal>(
            file, "quorvane-send", nullptr, TSendJournal::TOptions{.KeepTexts = true}));
    }
    std::vector<std::thread> threads;
    for (auto& journal : journals) {
        for (int t = 0; t < kThreadsEach; ++t) {
            threads.emplace_back([&journal, &text] {
                for (int s = 0; s < kSendsEach; ++s) {
                    journal->End(journal->Start("http://h/", "text#1", text), AnOutcome());
                }
            });
        }
    }
    for (std::thread& thread : threads) thread.join();
    journals.clear();
    std::map<std::string, int> recordsOfId;
    const std::vector<json> records = JournalLines(file);
    for (const json& record : records) ++recordsOfId[record["id"].get<std::string>()];
    EXPECT_EQ(records.size(), 2u * kWriters * kThreadsEach * kSendsEach);
    EXPECT_EQ(recordsOfId.size(), 1u * kWriters * kThreadsEach * kSendsEach);
    for (const auto& [id, count] : recordsOfId) EXPECT_EQ(count, 2) << id;
}

// Two writers on one file: the first rotates it; the second, still holding the old file open,
// must notice and write to the new one, not after the records that were put aside.
TEST(SendJournal, RotationKeepsOneFileAsideAndEveryWriterFollows) {
    TTempFolder folder;
    const std::string file = folder.File("journal.jsonl");
    const TSendJournal::TOptions small{.RotateAtBytes = 4096};
    TSendJournal first(file, "quorvane", nullptr, small);
    TSendJournal second(file, "quorvane-send", nullptr, small);
    const TJournalSend held = second.Start("http://h/", "held", std::u16string_view(u"x"));
    std::vector<std::string> ids{held.Id};
    while (!std::filesystem::exists(file + ".1")) {
        ids.push_back(first.Start("http://h/", "filler", std::u16string_view(u"y")).Id);
        ASSERT_LT(ids.size(), 100u) << "never rotated";
    }
    second.End(held, AnOutcome());
    first.Close();
    second.Close();

    const std::vector<json> aside = JournalLines(file + ".1");
    const std::vector<json> current = JournalLines(file);
    ASSERT_FALSE(aside.empty());
    ASSERT_EQ(current.size(), 2u) << "the record that rotated it, then the held send's end";
    EXPECT_EQ(current[1]["id"], held.Id);
    EXPECT_EQ(current[1]["record"], "end");
    std::vector<std::string> written;
    for (const auto& records : {aside, current}) {
        for (const json& record : records) {
            if (record["record"] == "start") written.push_back(record["id"]);
        }
    }
    EXPECT_EQ(written, ids);
    EXPECT_GE(std::filesystem::file_size(file + ".1"), small.RotateAtBytes)
        << "set aside only once it holds the whole size";
}

// Two sends whose records are each larger than the whole size: the records of the sends before
// them must survive both, where each used to rotate the file and the second dropped them.
TEST(SendJournal, LargeRecordsNeverRotateAwayTheRecordsOfOtherSends) {
    TTempFolder folder;
    const std::string file = folder.File("journal.jsonl");
    TSendJournal journal(file, "quorvane-send", nullptr,
                         {.RotateAtBytes = 4096, .KeepTexts = true});
    std::vector<std::string> others;
    for (int i = 0; i < 3; ++i) {
        const TJournalSend send = journal.Start("http://h/", "small", std::u16string_view(u"s"));
        journal.End(send, AnOutcome());
        others.push_back(send.Id);
    }
    const std::u16string large(10000, u'L');
    for (int i = 0; i < 2; ++i)
        journal.End(journal.Start("http://h/", "large", large), AnOutcome());
    journal.Close();

    ASSERT_TRUE(std::filesystem::exists(file + ".1")) << "never rotated";
    std::vector<std::string> kept;
    for (const std::string& name : {file + ".1", file}) {
        for (const json& record : JournalLines(name)) {
            if (record["name"] == "small" && record["record"] == "start") {
                kept.push_back(record["id"]);
            }
        }
    }
    EXPECT_EQ(kept, others);
}

// Another process holding the journal's lock (stopped in a debugger, say) must not hold a send:
// each record waits for it a short while, the problem is told once, and the sends go on.
TEST(SendJournal, ALockHeldByAnotherProcessNeverHoldsASend) {
    TTempFolder folder;
    const std::string file = folder.File("journal.jsonl");
    TProblems problems;
    TSendJournal journal(file, "quorvane-send", problems.Hear(),
                         {.LockWait = std::chrono::milliseconds(20)});
    THeldFileLock held(file);
    for (int i = 0; i < 2; ++i) {
        journal.End(journal.Start("http://h/", "text#1", std::u16string_view(u"x")), AnOutcome());
    }
    EXPECT_FALSE(held.WriterBlocked()) << "a record waited for the lock without a deadline";
    ASSERT_EQ(problems.Told.size(), 1u);
    EXPECT_NE(problems.Told[0].find("lock"), std::string::npos) << problems.Told[0];
    EXPECT_NE(problems.Told[0].find(file), std::string::npos) << problems.Told[0];

    held.Release();
    journal.End(journal.Start("http://h/", "text#2", std::u16string_view(u"x")), AnOutcome());
    journal.Close();
    const std::vector<json> records = JournalLines(file);
    ASSERT_EQ(records.size(), 2u) << "only the records written once the lock was free";
    EXPECT_EQ(records[0]["name"], "text#2");
}

// A FIFO in the journal's place held every send until someone read it, and a device swallowed
// the records: neither is a journal.
TEST(SendJournal, OnlyARegularFileIsAJournal) {
    const struct {
        const char* Name;
        bool Fifo;
        bool Reader;  // someone has the FIFO open for reading
    } cases[] = {
        {"a link to /dev/null", false, false},
        {"a FIFO that someone reads", true, true},
        {"a FIFO that nobody reads", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder folder;
        const std::string file = folder.File("journal.jsonl");
        if (c.Fifo) {
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        } else {
            std::filesystem::create_symlink("/dev/null", file);
        }
        const int reader = c.Reader ? ::open(file.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        TProblems problems;
        {
            TSendJournal journal(file, "quorvane", problems.Hear(), {});
            journal.End(journal.Start("http://h/", "text#1", std::u16string_view(u"x")),
                        AnOutcome());
        }
        ASSERT_EQ(problems.Told.size(), 1u);
        EXPECT_NE(problems.Told[0].find("no regular file"), std::string::npos) << problems.Told[0];
        if (reader >= 0) {
            char byte = 0;
            EXPECT_LE(::read(reader, &byte, 1), 0) << "a record went into the FIFO";
            ::close(reader);
        }
    }
}

TEST(SendJournal, AJournalThatCannotBeWrittenIsToldOnceAndTriedAgain) {
    TTempFolder folder;
    // A file where the folder should be: not even root can write below it.
    const std::string blocker = folder.Write("state", "not a folder");
    const std::string file = blocker + "/journal.jsonl";
    TProblems problems;
    TSendJournal journal(file, "quorvane-send", problems.Hear(), {});
    for (int i = 0; i < 3; ++i) {
        journal.End(journal.Start("http://h/", "text#1", std::u16string_view(u"x")), AnOutcome());
    }
    ASSERT_EQ(problems.Told.size(), 1u);
    EXPECT_NE(problems.Told[0].find(file), std::string::npos) << problems.Told[0];

    std::filesystem::remove(blocker);
    journal.End(journal.Start("http://h/", "text#2", std::u16string_view(u"x")), AnOutcome());
    journal.Close();
    EXPECT_EQ(JournalLines(file).size(), 2u);
    EXPECT_EQ(problems.Told.size(), 1u);
}

TEST(SendJournal, TextsAreKeptOnlyWhenAsked) {
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "left out");
        TTempFolder folder;
        const std::string file = folder.File("journal.jsonl");
        {
            TSendJournal journal(file, "quorvane", nullptr, {.KeepTexts = keep});
            journal.End(
                journal.Start("http://h/", "input pane", std::u16string_view(u"secret job")),
                AnOutcome());
        }
        const std::vector<json> records = JournalLines(file);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].contains("text"), keep);
        if (keep) {
            EXPECT_EQ(records[0]["text"], "secret job");
        }
        EXPECT_FALSE(records[1].contains("text"));
    }
}

// quorvane-send hands each end over to be written with the next start: the order on the file
// stays start, end, next start; a last end is written by itself, and by the close at the latest.
TEST(SendJournal, AnEndHandedOverIsWrittenWithTheNextStartOrByItself) {
    TTempFolder folder;
    const std::string file = folder.File("journal.jsonl");
    const auto kinds = [&file] {
        std::vector<std::string> records;
        for (const json& record : JournalLines(file)) {
            records.push_back(record["record"].get<std::string>() + " " +
                              record["name"].get<std::string>());
        }
        return records;
    };
    {
        TSendJournal journal(file, "quorvane-send", nullptr, {});
        journal.EndSoon(journal.Start("http://h/", "text#1", std::u16string_view(u"a")),
                        AnOutcome());
        const TJournalSend second = journal.Start("http://h/", "text#2", std::u16string_view(u"b"));
        EXPECT_EQ(kinds(),
                  (std::vector<std::string>{"start text#1", "end text#1", "start text#2"}));
        journal.EndSoon(second, AnOutcome());
        // No record follows: the background thread writes it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (kinds().size() < 4 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(kinds().size(), 4u);
        journal.EndSoon(journal.Start("http://h/", "text#3", std::u16string_view(u"c")),
                        AnOutcome());
    }
    EXPECT_EQ(kinds(), (std::vector<std::string>{"start text#1", "end text#1", "start text#2",
                                                 "end text#2", "start text#3", "end text#3"}));
}

}  // namespace

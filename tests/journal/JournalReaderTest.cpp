// The journal read back: sends joined from their two records, the newest first, over the
// journal and its older file, whatever damage a crash left in them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "common/Exceptions.h"
#include "journal/JournalReader.h"

namespace {

// The outcome that End uses unless told otherwise; it reads back as "OK". It has no comma at
// either edge, because End puts them around it.
const std::string kAnswered = R"("delivery":"answered","cancelled":false,"result":0,)"
                              R"("errorText":"","error":null,"httpStatus":200)";

// A start record of the send `id`, named `name`, with `more` fields appended.
std::string Start(const std::string& id, const std::string& name = "a.txt",
                  const std::string& more = "") {
    // `more` must begin with its own comma, as it follows the last field directly. The arguments
    // go into the JSON unescaped, so a quote or backslash in them would break the record.
    return R"({"record":"start","id":")" + id +
           R"(","time":"2026-12-18T02:00:00.123Z","program":"quorvane-send","pid":41,)"
           R"("user":"op","address":"http://host:50002/soap","name":")" +
           name + R"(","bytes":5,"sha256":"00")" + more + "}\n";
}

// Its end record, `outcome` holding the fields that tell how it went.
std::string End(const std::string& id, const std::string& outcome = kAnswered,
                const std::string& name = "a.txt") {
    // Time and address differ from those in Start on purpose: a test can tell from an entry which
    // of the two records a field was taken from.
    return R"({"record":"end","id":")" + id +
           R"(","time":"2026-12-18T02:00:01.000Z","program":"quorvane-send","pid":41,)"
           R"("user":"op","address":"http://end-host/","name":")" +
           name + R"(","bytes":5,"sha256":"00",)" + outcome + R"(,"seconds":0.25,"attempts":1})" +
           "\n";
}

// Keeps the order of the entries, so one comparison checks both which sends were found and how
// they were sorted.
std::vector<std::string> IdsOf(const std::vector<TJournalEntry>& entries) {
    std::vector<std::string> ids;
    for (const TJournalEntry& entry : entries) ids.push_back(entry.Id);
    return ids;
}

// Asks for more sends than any journal holds, so the reader runs to the start of the journal,
// through the older file too. The reader is used up afterwards.
std::vector<TJournalEntry> ReadAll(TJournalReader& reader) {
    return reader.ReadOlder(SIZE_MAX);
}

class JournalReaderTest : public testing::Test {
  protected:
    std::string Journal(const std::string& lines) { return folder.Write("journal.jsonl", lines); }
    // The reader is given only the journal's path and finds this file by the added ".1", so the
    // two names must keep matching.
    std::string OlderJournal(const std::string& lines) {
        return folder.Write("journal.jsonl.1", lines);
    }
    // GoogleTest builds a new fixture for each test, so each one has its own folder object, and
    // the fixed file names do not meet.
    TTempFolder folder{"quorvane-journal-reader"};
};

TEST_F(JournalReaderTest, JoinsEachSendsRecordsNewestStartFirst) {
    // Two sends that overlap, as --parallel writes them, between two that do not.
    const std::string file = Journal(Start("a") + End("a") + Start("b") + Start("c") + End("b") +
                                     End("c") + Start("d") + End("d"));
    // The start of c lies between the start and the end of b, so records cannot be paired by being
    // neighbours; the id has to join them.
    TJournalReader reader(file);
    const std::vector<TJournalEntry> entries = ReadAll(reader);
    EXPECT_EQ(IdsOf(entries), (std::vector<std::string>{"d", "c", "b", "a"}));
    for (const TJournalEntry& entry : entries) {
        SCOPED_TRACE(entry.Id);
        EXPECT_EQ(entry.Outcome, "OK");
        EXPECT_EQ(entry.Address, "http://host:50002/soap") << "taken from the start record";
        EXPECT_EQ(entry.Time, "2026-12-18T02:00:00.123Z");
        EXPECT_EQ(entry.Program, "quorvane-send");
        EXPECT_EQ(entry.Bytes, 5u);
        EXPECT_EQ(entry.Seconds, 0.25);
        // The entry keeps each record's text exactly as written but without its line break, which
        // is added here to match what the helpers wrote.
        EXPECT_EQ(entry.StartRecord + "\n", Start(entry.Id));
        EXPECT_EQ(entry.EndRecord + "\n", End(entry.Id));
    }
    EXPECT_TRUE(reader.AtStart());
    EXPECT_EQ(reader.SkippedLines(), 0u);
}

TEST_F(JournalReaderTest, AStartWithoutEndIsAnUnknownOutcome) {
    // The newest send still runs; the older one's process was killed.
    TJournalReader reader(Journal(Start("killed") + Start("done") + End("done") + Start("run")));
    const std::vector<TJournalEntry> entries = ReadAll(reader);
    ASSERT_EQ(IdsOf(entries), (std::vector<std::string>{"run", "done", "killed"}));
    // A send still running and one whose process died leave the same trace, a start alone, so both
    // get the same outcome.
    EXPECT_EQ(entries[0].Outcome, "Outcome unknown");
    EXPECT_EQ(entries[0].EndRecord, "");
    EXPECT_EQ(entries[0].Seconds, std::nullopt);
    EXPECT_EQ(entries[1].Outcome, "OK");
    EXPECT_EQ(entries[2].Outcome, "Outcome unknown");
}

TEST_F(JournalReaderTest, DamagedLinesAreSkippedAndCounted) {
    // Thirty bytes end right after the id and its comma, so the piece is no complete JSON. It has
    // no line break either, which glues whatever is written next onto the same line.
    const std::string torn = Start("torn").substr(0, 30);  // a crash in the middle of a write
    const std::string file =
        Journal(Start("a") + "not json at all\n" + End("a") + "\n" + "[1,2]\n" +
                R"({"record":"start"})" + "\n" + R"({"record":"middle","id":"m"})" + "\n" + torn +
                Start("b") + "\xff\xfe\n" + End("b") + torn);
    TJournalReader reader(file);
    const std::vector<TJournalEntry> entries = ReadAll(reader);
    // The torn start merged with the next record's line: that send shows by its end alone.
    ASSERT_EQ(IdsOf(entries), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(entries[0].Outcome, "OK");
    EXPECT_EQ(entries[0].StartRecord + "\n", Start("a"));
    // With its start lost, b has only its end record. It therefore comes after a, although its end
    // is the newer one.
    EXPECT_EQ(entries[1].StartRecord, "");
    EXPECT_EQ(entries[1].Address, "http://end-host/") << "taken from the end record";
    EXPECT_EQ(entries[1].Outcome, "OK");
    // Not JSON, an array, no id, an unknown kind, the torn line with the start after it, the
    // bytes that are no text, the torn line at the end; the empty line is no record at all.
    EXPECT_EQ(reader.SkippedLines(), 7u);
}

TEST_F(JournalReaderTest, ReadsTheOlderFileOnlyWhenTheJournalRunsOut) {
    // Rotation came between the start and the end of "across".
    OlderJournal(Start("old") + End("old") + Start("across") + "torn line\n");
    const std::string file = Journal(End("across") + Start("new1") + End("new1") + Start("new2"));
    TJournalReader reader(file);

    // The two newest sends fill the request, so the reader stops before the end of "across" and
    // has no reason yet to open up the older file's lines.
    EXPECT_EQ(IdsOf(reader.ReadOlder(2)), (std::vector<std::string>{"new2", "new1"}));
    EXPECT_EQ(reader.SkippedLines(), 0u) << "the older file is not read yet";
    EXPECT_FALSE(reader.AtStart());

    // The same reader goes on from there. The end of "across" is the first line of the journal and
    // its start is in the older file, so the join has to reach over both files.
    const std::vector<TJournalEntry> rest = ReadAll(reader);
    ASSERT_EQ(IdsOf(rest), (std::vector<std::string>{"across", "old"}));
    EXPECT_EQ(rest[0].Outcome, "OK");
    EXPECT_EQ(rest[0].StartRecord + "\n", Start("across"));
    EXPECT_EQ(reader.SkippedLines(), 1u);
    EXPECT_TRUE(reader.AtStart());
    // Reading on past the start is allowed and gives an empty list, not an error.
    EXPECT_TRUE(reader.ReadOlder(5).empty());
}

TEST_F(JournalReaderTest, AJournalRenamedWhileOpeningIsReadOnce) {
    // Rotation between opening the journal and its older file leaves both names on one file.
    const std::string file = Journal(Start("a") + End("a") + Start("b") + End("b"));
    // A hard link gives one file two names, as a rename at that moment would. Read as two files,
    // it would show both sends twice.
    std::filesystem::create_hard_link(file, file + ".1");
    TJournalReader reader(file);
    EXPECT_EQ(IdsOf(ReadAll(reader)), (std::vector<std::string>{"b", "a"}));
}

TEST_F(JournalReaderTest, AnEndWhoseStartWasRotatedAwayComesLast) {
    // The end of "gone" is the first line and there is no older file, so its start cannot be found
    // anywhere.
    const std::string file =
        Journal(End("gone", R"("delivery":"not-sent","cancelled":false,"result":null,)"
                            R"("error":"Connection refused","httpStatus":null)") +
                Start("kept") + End("kept"));
    TJournalReader reader(file);
    const std::vector<TJournalEntry> entries = ReadAll(reader);
    // An end alone is held back until the starts have been read, because its start could still
    // turn up. Only then is it shown, with name and time from the end record.
    ASSERT_EQ(IdsOf(entries), (std::vector<std::string>{"kept", "gone"}));
    EXPECT_EQ(entries[1].Outcome, "Failed: Connection refused");
    EXPECT_EQ(entries[1].Name, "a.txt");
    EXPECT_EQ(entries[1].Time, "2026-12-18T02:00:01.000Z");
}

TEST_F(JournalReaderTest, ContinuesWhereTheLastReadStopped) {
    std::string lines;
    std::vector<std::string> newestFirst;
    for (int i = 0; i < 7; ++i) {
        const std::string id = "s" + std::to_string(i);
        lines += Start(id) + End(id);
        // Inserting at the front turns the order of writing into the order of reading: s6 first,
        // s0 last.
        newestFirst.insert(newestFirst.begin(), id);
    }
    TJournalReader reader(Journal(lines));
    std::vector<std::string> read;
    // Seven is no multiple of three, so the last page is a short one. A send lost or repeated
    // between two pages would make the joined list differ.
    while (!reader.AtStart()) {
        const std::vector<TJournalEntry> page = reader.ReadOlder(3);
        for (const std::string& id : IdsOf(page)) read.push_back(id);
    }
    EXPECT_EQ(read, newestFirst);
}

TEST_F(JournalReaderTest, ALineOfManyMebibytesIsReadWhole) {
    std::string text(3 * 1024 * 1024 + 17, 'x');
    // A y at every 4099th byte makes the text uneven. As 4099 is no power of two, the marks fall
    // at different offsets in blocks of such a size, so a block lost, repeated or out of place
    // shows in the comparison.
    for (size_t i = 0; i < text.size(); i += 4099) text[i] = 'y';
    const std::string file = Journal(Start("before") + End("before") +
                                     Start("big", "big.txt", R"(,"text":")" + text + "\"") +
                                     End("big") + Start("after") + End("after"));
    TJournalReader reader(file);
    const std::vector<TJournalEntry> entries = ReadAll(reader);
    ASSERT_EQ(IdsOf(entries), (std::vector<std::string>{"after", "big", "before"}));
    EXPECT_EQ(entries[1].Text, text);
    EXPECT_EQ(entries[1].Outcome, "OK");
    EXPECT_EQ(entries[2].Text, std::nullopt) << "kept only when asked";
    EXPECT_EQ(reader.SkippedLines(), 0u);
}

// A line past the limit (one damaged line of hundreds of megabytes, say) is passed over and
// counted as damaged, never held whole; a line of the limit's length is read as it stands.
TEST_F(JournalReaderTest, ALineLongerThanTheLimitIsSkippedAsDamaged) {
    // Passed to the reader as its limit below, so that lines just around it and far beyond it stay
    // small enough to build in a test.
    constexpr size_t kLimit = 64 * 1024;
    // The start record of "long" as one line of `bytes` bytes, its line break not counted.
    const auto longStart = [](size_t bytes) {
        // The same record with an empty text tells how many bytes the rest takes. Its size
        // includes the line break, hence the minus one: the x fill the line to exactly `bytes`.
        // `bytes` must not be less than the bare line, or the unsigned subtraction wraps around.
        const std::string bare = Start("long", "long.txt", R"(,"text":"")");
        return Start("long", "long.txt",
                     R"(,"text":")" + std::string(bytes - (bare.size() - 1), 'x') + "\"");
    };
    // At 65536 bytes the start is read and "long" takes its place between the others; at 65537 it
    // is skipped. In the last row the damage is a line of its own, so the good start after it must
    // still be found.
    const struct {
        const char* Name;
        std::string Line;
        std::vector<std::string> Ids;
        size_t Skipped;
    } cases[] = {
        {"a record of the limit's length", longStart(kLimit), {"after", "long", "before"}, 0},
        {"one byte longer", longStart(kLimit + 1), {"after", "before", "long"}, 1},
        {"a record over many blocks", longStart(5 * 256 * 1024), {"after", "before", "long"}, 1},
        {"damage over many blocks",
         std::string(3 * 256 * 1024 + 5, '\xff') + "\n" + Start("long"),
         {"after", "long", "before"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = Journal(Start("before") + End("before") + c.Line + End("long") +
                                         Start("after") + End("after"));
        TJournalReader reader(file, {}, kLimit);
        const std::vector<TJournalEntry> entries = ReadAll(reader);
        // A start skipped leaves its send to its end, shown after every start read.
        EXPECT_EQ(IdsOf(entries), c.Ids);
        // A line counts once however many blocks it covers: the 786437 damaged bytes of the last
        // row add 1.
        EXPECT_EQ(reader.SkippedLines(), c.Skipped);
    }
}

TEST_F(JournalReaderTest, AMissingJournalIsEmpty) {
    // The file is never created. That counts as a journal without sends, already at its start
    // before the first read, and throws nothing.
    TJournalReader reader(folder.File("never-written.jsonl"));
    EXPECT_TRUE(reader.AtStart());
    EXPECT_TRUE(reader.ReadOlder(10).empty());
}

TEST_F(JournalReaderTest, AJournalThatCannotBeReadIsAnError) {
    const std::string file = folder.File("journal.jsonl");
    // A folder under the journal's name exists but cannot be read as a file, which must be told
    // apart from a journal that is missing.
    std::filesystem::create_directory(file);
    try {
        TJournalReader reader(file);
        // Reached only if the constructor did not throw; the error is expected on opening, before
        // any read.
        FAIL() << "a folder read as a journal";
    } catch (const Exception& e) {
        // Only the path is looked for, since the rest of the message is free to change.
        EXPECT_NE(std::string(e.Message()).find(file), std::string::npos) << e.Message();
    }
}

TEST_F(JournalReaderTest, TheLastLineWithoutItsLineBreakStillCounts) {
    std::string end = End("a");
    // Takes off the line break and leaves the JSON whole. Such a last line is a record; a last
    // line torn within its JSON is counted as skipped instead.
    end.pop_back();
    TJournalReader reader(Journal(Start("a") + end));
    const std::vector<TJournalEntry> entries = ReadAll(reader);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Outcome, "OK");
}

struct TOutcomeCase {
    const char* Label;
    std::string EndFields;  // empty: no end record
    std::string Expected;
};

// An answer outweighs a cancel: answered with result 3 is "Error: 3" even when cancelled is true.
// Without an answer, "unknown" delivery keeps the outcome open, while "not-sent" makes it a
// failure or a plain cancel. A field of the wrong type does not count, so the string "0" is no
// result 0 and the row ends as "Failed: " with no reason.
TEST(JournalOutcome, SaysWhatEachSendCameTo) {
    const std::vector<TOutcomeCase> cases = {
        {"no end", "", "Outcome unknown"},
        {"result 0", kAnswered, "OK"},
        {"a result", R"("delivery":"answered","cancelled":false,"result":7,"error":null)",
         "Error: 7"},
        {"the least result",
         R"("delivery":"answered","cancelled":false,"result":-2147483648,"error":null)",
         "Error: -2147483648"},
        {"not sent", R"("delivery":"not-sent","cancelled":false,"result":null,"error":"refused")",
         "Failed: refused"},
        {"an answer that failed",
         R"("delivery":"answered","cancelled":false,"result":null,"error":"HTTP 500")",
         "Failed: HTTP 500"},
        {"lost after sending",
         R"("delivery":"unknown","cancelled":false,"result":null,"error":"reset")",
         "Outcome unknown: reset"},
        {"cancelled before sending",
         R"("delivery":"not-sent","cancelled":true,"result":null,"error":null)", "Cancelled"},
        {"cancelled while waiting",
         R"("delivery":"unknown","cancelled":true,"result":null,"error":null)",
         "Cancelled, outcome unknown"},
        {"an answer beat the cancel",
         R"("delivery":"answered","cancelled":true,"result":3,"error":null)", "Error: 3"},
        {"fields of the wrong type", R"("delivery":7,"cancelled":"yes","result":"0","error":null)",
         "Failed: "},
    };
    for (const TOutcomeCase& c : cases) {
        SCOPED_TRACE(c.Label);
        if (c.EndFields.empty()) {
            // A null pointer stands for a send without an end record.
            EXPECT_EQ(JournalOutcome(nullptr), c.Expected);
        } else {
            // Named because the function takes the record's address. The text still has its line
            // break, which must not disturb the parsing.
            const std::string end = End("x", c.EndFields);
            EXPECT_EQ(JournalOutcome(&end), c.Expected);
        }
    }
}

struct TFilterCase {
    const char* Label;
    std::string Filter;
    std::vector<std::string> Expected;
};

// Matching ignores case beyond ASCII as well: "GRÜSSE" finds "Grüße", so ß has to equal SS, which
// comparing one character with one character would miss.
TEST_F(JournalReaderTest, TheFilterLooksAtAddressNameAndText) {
    // The orphan comes last in the expected lists, having no start. It is also the one send that
    // "host:50002" does not find, because its end record holds another address. "plain" and "kept"
    // both came to "OK", yet that word finds neither.
    const std::string file =
        Journal(Start("plain", "night-run.txt") + End("plain", kAnswered, "night-run.txt") +
                Start("kept", "input pane", R"(,"text":"Start JOB-42 now, Grüße")") +
                End("kept", kAnswered, "input pane") +
                // Its start is gone: name and address come from its end.
                End("orphan", kAnswered, "orphan-NAME.txt") + Start("other", "text#2") +
                Start("capitals", "WEEKLY.TXT"));
    const std::vector<TFilterCase> cases = {
        {"empty", "", {"capitals", "other", "kept", "plain", "orphan"}},
        {"name", "night", {"plain"}},
        {"name, another case", "NIGHT-RUN", {"plain"}},
        {"name in capitals", "weekly.txt", {"capitals"}},
        {"text", "job-42", {"kept"}},
        {"text beyond ASCII, another case", "GRÜSSE", {"kept"}},
        {"address", "host:50002", {"capitals", "other", "kept", "plain"}},
        {"the end's fields when the start is gone", "orphan-name", {"orphan"}},
        {"nothing holds it", "absent", {}},
        {"not the outcome", "OK", {}},
    };
    for (const TFilterCase& c : cases) {
        SCOPED_TRACE(c.Label);
        // A new reader for each filter, since the one before has already been read to its start.
        TJournalReader reader(file, TJournalFilter(c.Filter));
        EXPECT_EQ(IdsOf(ReadAll(reader)), c.Expected);
    }
}

TEST(PrettyRecords, ShowsBothRecordsIndentedStartFirst) {
    // Only the two record texts are filled in, as the output is made from them alone. The fields
    // keep their order, and "Grüße" stays readable instead of turning into escapes.
    TJournalEntry entry;
    entry.StartRecord = R"({"record":"start","id":"p","name":"Grüße"})";
    entry.EndRecord = R"({"record":"end","id":"p","result":0})";
    EXPECT_EQ(PrettyRecords(entry),
              "{\n  \"record\": \"start\",\n  \"id\": \"p\",\n  \"name\": \"Grüße\"\n}\n"
              "\n{\n  \"record\": \"end\",\n  \"id\": \"p\",\n  \"result\": 0\n}\n");
    // Without a start record the end record stands alone, and the blank line that parted the two
    // goes as well.
    entry.StartRecord.clear();
    EXPECT_EQ(PrettyRecords(entry),
              "{\n  \"record\": \"end\",\n  \"id\": \"p\",\n  \"result\": 0\n}\n");
}

}  // namespace

// Reads the send journal back: each send as its start and end records joined by their id, the
// newest first, read from the end of the journal (and of its rotated file) only as far as asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TBackwardLines;

// One send as the journal tells it.
struct TJournalEntry {
    std::string Id;
    // The records as written, one JSON object each; empty for one that is not in the journal
    // (an end not yet written, or a start rotated away with the older file).
    std::string StartRecord;
    std::string EndRecord;
    // From the start record, or from the end record when the start is gone.
    std::string Time;  // RFC 3339, UTC
    std::string Program;
    std::string Address;
    std::string Name;
    std::optional<uint64_t> Bytes;
    // The text sent, when the journal kept it.
    std::optional<std::string> Text;
    // "OK", "Error: 7", "Failed: <error>", "Outcome unknown", "Cancelled" (see JournalOutcome).
    std::string Outcome;
    std::optional<double> Seconds;  // from the end record
};

// What a send came to, in the words the History window shows. `endRecord` is the send's end
// record, or nullptr when it has none (it crashed, was killed or is still running).
// Sends that may have reached the service without an answer say so: "Outcome unknown: <error>"
// for a failure after the request left, "Cancelled, outcome unknown" for a cancel then.
std::string JournalOutcome(const std::string* endRecord);

// The records of `entry` as people read them: each JSON record indented, the start first.
std::string PrettyRecords(const TJournalEntry& entry);

// Which sends to show: those whose address, name or kept text holds the filter's text, compared
// without regard to case. An empty filter shows every send.
class TJournalFilter {
  public:
    TJournalFilter() = default;
    explicit TJournalFilter(std::string_view text);  // UTF-8
    bool Matches(const TJournalEntry& entry) const;
    bool Empty() const { return folded_.empty(); }
    // True when no send of the record `line` (as written) can match, seen without parsing it:
    // a quick test that spares reading most of a large journal's records in full. False when
    // it cannot tell.
    bool RulesOut(std::string_view line) const;

  private:
    std::u16string folded_;
    // The filter's text in lower case, when it is printable ASCII that JSON never escapes.
    std::string plainLower_;
};

// The longest line read as a record. The writer's records are far shorter (what the service says
// is cut to 4 KiB) but for a text kept whole; a longer line is passed over as damaged, so that one
// line of hundreds of megabytes is never held nor parsed.
inline constexpr size_t kJournalLineBytes = 16u << 20;

class TJournalReader {
  public:
    // Opens the journal `fileName` and the older file "<fileName>.1" that rotation leaves. A file
    // that does not exist reads as empty. Raises Exception naming the file when one exists but
    // cannot be opened, or is no regular file.
    explicit TJournalReader(const std::string& fileName, TJournalFilter filter = {},
                            size_t maxLineBytes = kJournalLineBytes);
    ~TJournalReader();
    TJournalReader(const TJournalReader&) = delete;
    TJournalReader& operator=(const TJournalReader&) = delete;

    // Up to `count` sends more that the filter lets through, each older than those returned
    // before, newest first by where their start record lies. Sends whose end alone is left come
    // after every send whose start was read. Raises Exception when a file cannot be read. Asks
    // `stop` (when given) before each line, and returns what it found once it says so.
    std::vector<TJournalEntry> ReadOlder(size_t count, const std::function<bool()>& stop = {});
    // Nothing is left to read.
    bool AtStart() const { return sources_.empty() && orphanEnds_.empty(); }
    // Lines that were no record (torn by a crash or a full disk, not JSON, or too long) and were
    // skipped.
    size_t SkippedLines() const { return skippedLines_; }

  private:
    void Take(std::string line, std::vector<TJournalEntry>& found);
    void Offer(TJournalEntry entry, std::vector<TJournalEntry>& found) const;

    TJournalFilter filter_;
    // The journal, then its older file; the one being read is at the back.
    std::vector<std::unique_ptr<TBackwardLines>> sources_;
    // End records read whose start is still to come, by id, and their ids in the order read.
    std::unordered_map<std::string, std::string> endsWaiting_;
    std::vector<std::string> waitingOrder_;
    // Once every line is read: the ends whose start never came, newest first.
    std::deque<std::string> orphanEnds_;
    size_t skippedLines_ = 0;
};

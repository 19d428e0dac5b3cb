// Reads the send journal on a thread of its own, for a window that must keep answering while a
// large journal is read and filtered: the sends found are handed over a few at a time, as they
// come, and a new reading (another filter typed) drops the one before at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "journal/JournalReader.h"

// What one hand-over brings of a reading.
struct TJournalBatch {
    uint64_t Reading = 0;  // the number Read gave
    // Sends found since the last hand-over, older than those, newest first.
    std::vector<TJournalEntry> Entries;
    size_t SkippedLines = 0;  // damaged lines skipped so far in this reading
    bool AtStart = false;     // nothing is left to read
    bool Done = false;        // the last hand-over of this request
    std::string Error;        // why reading ended early; empty when it did not
};

class TBackgroundJournalReader {
  public:
    // Called on the reading thread, never for a reading that a later Read or Stop replaced once
    // that call returned.
    using TDeliver = std::function<void(TJournalBatch batch)>;

    // Hands over at least this many sends at once, unless the reading stops first or a while
    // has passed since the last hand-over.
    static constexpr size_t kBatchEntries = 50;

    explicit TBackgroundJournalReader(TDeliver deliver, size_t maxLineBytes = kJournalLineBytes);
    // Stops the reading and waits for the thread: at most the work of one line.
    ~TBackgroundJournalReader();
    TBackgroundJournalReader(const TBackgroundJournalReader&) = delete;
    TBackgroundJournalReader& operator=(const TBackgroundJournalReader&) = delete;

    // Starts reading the journal `file` afresh, through the filter `filter` (UTF-8), until `count`
    // sends are found; returns the reading's number. Never waits for the reading.
    uint64_t Read(std::string file, std::string filter, size_t count);
    // `count` sends more of the current reading, older than those handed over.
    void More(size_t count);
    // Drops the current reading; nothing more of it is handed over.
    void Stop();

  private:
    struct TRequest {
        uint64_t Reading = 0;
        bool Afresh = false;
        std::string File;
        std::string Filter;
        size_t Count = 0;
    };

    void Run();
    void Serve(const TRequest& request);
    // Hands `batch` over unless its reading was replaced.
    bool Deliver(TJournalBatch& batch);
    bool Replaced(uint64_t reading) const;

    const TDeliver deliver_;
    const size_t maxLineBytes_;

    std::mutex lock_;  // guards request_ and stopping_; held while handing over, too
    std::condition_variable wanted_;
    std::optional<TRequest> request_;
    bool stopping_ = false;
    std::atomic<uint64_t> latest_{0};  // the reading that stands
    std::atomic<bool> stopped_{false};

    // The reading thread's own.
    std::unique_ptr<TJournalReader> reader_;
    uint64_t readerOf_ = 0;

    std::thread thread_;
};

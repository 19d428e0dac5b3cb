// The send journal's writer: every send of a process, its start before the request leaves and
// its end after, appended to one file that the window, several quorvane-send runs and their
// parallel workers share. A journal that cannot be written never stops or delays a send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "journal/JournalRecord.h"
#include "service/SendEnd.h"

class TSendJournal {
  public:
    // Hears the first failure to write, once: the message names the file and the reason. Called
    // on the thread whose record failed.
    using TProblem = std::function<void(const std::string& message)>;

    // The size at which the file is renamed to "<file>.1" (the one before it dropped) and a new
    // one begun.
    static constexpr uint64_t kRotateAtBytes = 64ull << 20;
    // A record written reaches the disk at most this long after, so that a power cut loses no
    // more; syncing in batches keeps the sync off the sends' way. An end record handed over by
    // EndSoon is written within half of it.
    static constexpr std::chrono::milliseconds kSyncWithin{100};

    struct TOptions {
        uint64_t RotateAtBytes = kRotateAtBytes;
        bool KeepTexts = false;  // the start record holds the text itself
    };

    // Nothing is opened yet: the file (and its folder, mode 0700) is made with the first record.
    TSendJournal(std::string file, std::string program, TProblem problem, TOptions options);
    // Syncs and closes.
    ~TSendJournal();
    TSendJournal(const TSendJournal&) = delete;
    TSendJournal& operator=(const TSendJournal&) = delete;

    const std::string& File() const { return file_; }
    bool KeepTexts() const { return options_.KeepTexts; }

    // Writes the start record of a send of `text` (none: it never came, such as a file that could
    // not be read) to `address`, named `name`, and returns what its end record needs. Any thread.
    TJournalSend Start(std::string_view address, std::string_view name,
                       std::optional<std::u16string_view> text);
    // Writes the end record of `send`. Any thread.
    void End(const TJournalSend& send, const TSendEnd& end);
    // Hands the end record of `send` over to be written with the next start record, in the same
    // write, or by the background thread within kSyncWithin / 2; Close writes it at the latest.
    // For sends one after the other this halves what the journal costs each; a process killed
    // with SIGKILL may leave the ends of its last sends unwritten, and they read as unknown. Any
    // thread.
    void EndSoon(const TJournalSend& send, const TSendEnd& end);
    // Brings what was written to the disk now and closes the file; a later record opens it again.
    void Close();

  private:
    class TOpenFile;

    // Writes the end records waiting, then `line`, in one write; tells a failure once.
    void WriteOut(std::string_view line);
    // WriteOut, then wakes the background thread to sync.
    void Append(std::string_view line);
    void SyncSoon();
    bool AppendLocked(std::string_view line, std::string& problem);
    std::shared_ptr<TOpenFile> Open(std::string& problem);
    void Problem(const std::string& reason);
    void Flush();

    const std::string file_;
    const TJournalWriter writer_;
    const TProblem problem_;
    const TOptions options_;

    std::mutex writeLock_;  // one record at a time within the process; flock between processes
    std::shared_ptr<TOpenFile> open_;
    std::string pending_;  // end records handed over by EndSoon, not written yet
    bool told_ = false;

    std::mutex syncLock_;
    std::condition_variable syncWanted_;
    bool dirty_ = false;
    bool flusherIdle_ = false;  // the flusher waits for a record to sync
    bool stopping_ = false;
    std::thread flusher_;
};

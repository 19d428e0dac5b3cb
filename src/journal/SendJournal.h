// The send journal's writer: every send of a process, its start before the request leaves and
// its end after, appended to one file that the window, several quorvane-send runs and their
// parallel workers share. A journal that cannot be written never stops or delays a send.
#pragma once

#include <atomic>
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
#include <vector>

#include "common/DeadlineMutex.h"
#include "journal/JournalRecord.h"
#include "service/SendEnd.h"

class TSendJournal {
  public:
    // Hears the first failure to write, once: the message names the file and the reason. Called
    // on the thread whose record failed.
    using TProblem = std::function<void(const std::string& message)>;

    // Once the file holds this many bytes, it is renamed to "<file>.1" (the one before it dropped)
    // before the next send's start record, which begins a new one. The file set aside so holds at
    // least this much of other sends' records, however large one record is; an end record never
    // rotates, so that the start and end of a send in flight stay together where they can.
    static constexpr uint64_t kRotateAtBytes = 64ull << 20;
    // A record written reaches the disk at most this long after, so that a power cut loses no
    // more; syncing in batches keeps the sync off the sends' way. An end record handed over by
    // EndSoon is written within half of it.
    static constexpr std::chrono::milliseconds kSyncWithin{100};
    // How long a record waits for the journal's lock, held by another writer, before it is given
    // up and the problem told: a writer holds it for one write, a moment, so a lock held longer
    // is a stuck process, and a send must not wait for it.
    static constexpr std::chrono::milliseconds kLockWait{500};

    struct TOptions {
        uint64_t RotateAtBytes = kRotateAtBytes;
        bool KeepTexts = false;  // the start record holds the text itself
        std::chrono::milliseconds LockWait = kLockWait;
    };
    // Told once an end record handed over by EndSoon is written, or given up.
    using TWritten = std::function<void()>;

    // Nothing is opened yet: the file (and its folder, mode 0700) is made with the first record.
    TSendJournal(std::string file, std::string program, TProblem problem, TOptions options);
    // Syncs and closes.
    ~TSendJournal();
    TSendJournal(const TSendJournal&) = delete;
    TSendJournal& operator=(const TSendJournal&) = delete;

    const std::string& File() const { return file_; }
    bool KeepTexts() const { return options_.KeepTexts; }

    // Writes the start record of a send of `text` (none: it never came, such as a file that could
    // not be read) to `address`, named `name`, and returns what its end record needs. Returns
    // within about LockWait whatever other writers do; a record that cannot be written is told
    // and the send goes on. Any thread.
    TJournalSend Start(std::string_view address, std::string_view name,
                       std::optional<std::u16string_view> text);
    // Writes the end record of `send`. Any thread.
    void End(const TJournalSend& send, const TSendEnd& end);
    // Hands the end record of `send` over to be written with the next start record, in the same
    // write, or by the background thread within kSyncWithin / 2; Close writes it at the latest.
    // For sends one after the other this halves what the journal costs each; a process killed
    // with SIGKILL may leave the ends of its last sends unwritten, and they read as unknown. Never
    // waits for the file or its lock: the window hands its ends over here. `written`, when given,
    // is called on the thread that wrote it. Any thread.
    void EndSoon(const TJournalSend& send, const TSendEnd& end, TWritten written = {});
    // Writes the end records handed over, brings what was written to the disk now and closes the
    // file; a later record opens it again.
    void Close();

  private:
    class TOpenFile;

    using TDeadline = std::chrono::steady_clock::time_point;

    // Writes the end records waiting, then `line` (a start record: `start`), in one write; tells
    // a failure once. Gives up at the deadline.
    void WriteOut(std::string_view line, bool start, TDeadline deadline);
    // WriteOut, then wakes the background thread to sync.
    void Append(std::string_view line, bool start);
    void SyncSoon();
    bool AppendLocked(std::string_view line, bool start, TDeadline deadline, std::string& problem);
    // Takes the lock between processes on `fd`, waiting for it until the deadline.
    bool LockBefore(int fd, TDeadline deadline, std::string& problem);
    std::shared_ptr<TOpenFile> Open(std::string& problem);
    TDeadline Deadline() const;
    void Problem(const std::string& reason);
    void Flush();

    const std::string file_;
    const TJournalWriter writer_;
    const TProblem problem_;
    const TOptions options_;

    // One record at a time within the process, flock between processes; a writer waits for it
    // until its deadline, as for the lock of the file.
    TDeadlineMutex writeLock_;
    std::shared_ptr<TOpenFile> open_;
    bool lockStuck_ = false;  // the last wait for the file's lock ran out
    std::atomic<bool> told_{false};

    // Held only to hand records over, never while the file is written.
    std::mutex pendingLock_;
    std::string pending_;  // end records handed over by EndSoon, not written yet
    std::vector<TWritten> pendingWritten_;

    std::mutex syncLock_;
    std::condition_variable syncWanted_;
    bool dirty_ = false;
    bool flusherIdle_ = false;  // the flusher waits for a record to sync
    bool stopping_ = false;
    std::thread flusher_;
};

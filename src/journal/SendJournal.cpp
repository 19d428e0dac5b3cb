#include "journal/SendJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "text/WideText.h"

namespace {

std::string Reason(int error) {
    return std::strerror(error);
}

// Makes the folders of `folder` that are missing, each readable by the user alone: the journal
// tells what was sent where, and by whom.
bool MakeFolders(const std::filesystem::path& folder) {
    std::filesystem::path made;
    for (const auto& part : folder) {
        made /= part;
        if (mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    return true;
}

// How often a writer looks again for a lock another writer holds: often at first, as the other
// one is most likely just writing its line, then more rarely.
constexpr std::chrono::milliseconds kFirstLockPause{1};
constexpr std::chrono::milliseconds kLongestLockPause{20};

std::string MillisecondsText(std::chrono::milliseconds wait) {
    return std::to_string(wait.count()) + " ms";
}

template <typename TCall>
auto Retried(TCall call) {
    decltype(call()) result;
    do {
        result = call();
    } while (result < 0 && errno == EINTR);
    return result;
}

}  // namespace

// The journal as this process has it open. Synced before it is closed, so that records written
// just before a rotation or the end of the process reach the disk as well.
class TSendJournal::TOpenFile {
  public:
    TOpenFile(int fd, const struct stat& opened)
        : fd_(fd), device_(opened.st_dev), inode_(opened.st_ino) {}
    ~TOpenFile() {
        Sync();
        ::close(fd_);
    }
    TOpenFile(const TOpenFile&) = delete;
    TOpenFile& operator=(const TOpenFile&) = delete;

    int Fd() const { return fd_; }
    void Sync() const { (void)fdatasync(fd_); }
    // Whether `named` (what the journal's name leads to now) is this file.
    bool Is(const struct stat& named) const {
        return named.st_dev == device_ && named.st_ino == inode_;
    }

  private:
    const int fd_;
    const dev_t device_;
    const ino_t inode_;
};

TSendJournal::TSendJournal(std::string file, std::string program, TProblem problem,
                           TOptions options)
    : file_(std::move(file)),
      writer_(CurrentJournalWriter(std::move(program))),
      problem_(std::move(problem)),
      options_(options) {}

TSendJournal::~TSendJournal() {
    Close();
}

TJournalSend TSendJournal::Start(std::string_view address, std::string_view name,
                                 std::optional<std::u16string_view> text) {
    TJournalSend send = JournalSendOf(address, name, text);
    std::optional<std::string> kept;
    if (options_.KeepTexts && text) kept = WideToNarrow(*text);
    Append(JournalStartLine(writer_, send, std::chrono::system_clock::now(), kept), true);
    return send;
}

void TSendJournal::End(const TJournalSend& send, const TSendEnd& end) {
    Append(JournalEndLine(writer_, send, std::chrono::system_clock::now(), end), false);
}

void TSendJournal::EndSoon(const TJournalSend& send, const TSendEnd& end, TWritten written) {
    const std::string line = JournalEndLine(writer_, send, std::chrono::system_clock::now(), end);
    {
        std::lock_guard<std::mutex> guard(pendingLock_);
        pending_ += line;
        if (written) pendingWritten_.push_back(std::move(written));
    }
    SyncSoon();
}

void TSendJournal::Close() {
    std::thread flusher;
    {
        std::lock_guard<std::mutex> guard(syncLock_);
        stopping_ = true;
        flusher = std::move(flusher_);
    }
    syncWanted_.notify_all();
    if (flusher.joinable()) flusher.join();
    {
        std::lock_guard<std::mutex> guard(syncLock_);
        stopping_ = false;
        dirty_ = false;
    }
    // Every other writer gives the lock up by its own deadline: the ends handed over are written
    // or given up here, never left behind unsaid.
    WriteOut({}, false, Deadline() + options_.LockWait);
    std::lock_guard<TDeadlineMutex> guard(writeLock_);
    open_.reset();
}

TSendJournal::TDeadline TSendJournal::Deadline() const {
    return std::chrono::steady_clock::now() + options_.LockWait;
}

void TSendJournal::WriteOut(std::string_view line, bool start, TDeadline deadline) {
    std::string problem;
    bool tell = false;
    std::vector<TWritten> written;
    {
        std::unique_lock<TDeadlineMutex> guard(writeLock_, deadline);
        if (!guard.owns_lock()) {
            // Another thread of this process waits for the file's lock; what waits to be written
            // stays for whichever writer comes next.
            if (line.empty()) return;
            problem = "its lock was held for more than " + MillisecondsText(options_.LockWait);
            tell = !told_.exchange(true);
        } else {
            std::string batch;
            {
                std::lock_guard<std::mutex> handing(pendingLock_);
                batch.swap(pending_);
                written.swap(pendingWritten_);
            }
            bool whole = true;
            if (batch.empty()) {
                if (!line.empty()) whole = AppendLocked(line, start, deadline, problem);
            } else {
                batch += line;
                whole = AppendLocked(batch, start, deadline, problem);
            }
            if (!whole) tell = !told_.exchange(true);
        }
    }
    if (tell && problem_) problem_("cannot write the send journal \"" + file_ + "\": " + problem);
    for (const TWritten& told : written) told();
}

void TSendJournal::Append(std::string_view line, bool start) {
    WriteOut(line, start, Deadline());
    SyncSoon();
}

void TSendJournal::SyncSoon() {
    bool wake = false;
    {
        std::lock_guard<std::mutex> guard(syncLock_);
        dirty_ = true;
        if (!flusher_.joinable()) flusher_ = std::thread([this] { Flush(); });
        // Woken only when it waits for a record: waking it on every record, to find its pause
        // not over, cost a switch of threads a record.
        wake = flusherIdle_;
    }
    if (wake) syncWanted_.notify_all();
}

std::shared_ptr<TSendJournal::TOpenFile> TSendJournal::Open(std::string& problem) {
    // Without O_NONBLOCK a FIFO put where the journal should be holds the open until someone reads
    // it: the send would wait with it. A regular file is written the same either way.
    const auto open = [this] {
        return Retried([this] {
            return ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK,
                          0600);
        });
    };
    int fd = open();
    if (fd < 0 && errno == ENOENT) {
        const std::filesystem::path folder = std::filesystem::path(file_).parent_path();
        if (!folder.empty() && MakeFolders(folder)) fd = open();
    }
    struct stat opened {};
    if (fd < 0 || fstat(fd, &opened) != 0) {
        const int error = errno;
        struct stat named {};
        // A FIFO that nobody reads refuses the open (ENXIO): say what is wrong with it.
        const bool irregular = stat(file_.c_str(), &named) == 0 && !S_ISREG(named.st_mode);
        problem = irregular ? "it is no regular file" : Reason(error);
        if (fd >= 0) ::close(fd);
        return nullptr;
    }
    // A FIFO, a device or a socket never keeps what is written to it, and a write to one may
    // wait: the journal is a regular file or nothing.
    if (!S_ISREG(opened.st_mode)) {
        problem = "it is no regular file";
        ::close(fd);
        return nullptr;
    }
    return std::make_shared<TOpenFile>(fd, opened);
}

bool TSendJournal::LockBefore(int fd, TDeadline deadline, std::string& problem) {
    // flock has no time limit of its own: a writer stopped while it held the lock (a debugger, a
    // SIGSTOP, a stuck disk) would stop every send with it. Once a wait ran out, the records that
    // follow try the lock once and no longer wait, until one gets it: a batch of a thousand texts
    // must not wait for a stuck lock a thousand times.
    if (lockStuck_) deadline = std::chrono::steady_clock::now();
    std::chrono::milliseconds pause = kFirstLockPause;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lockStuck_ = false;
            return true;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            problem = "cannot lock it: " + Reason(errno);
            return false;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lockStuck_ = true;
            problem = "another process has held its lock for more than " +
                      MillisecondsText(options_.LockWait);
            return false;
        }
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, kLongestLockPause);
    }
}

bool TSendJournal::AppendLocked(std::string_view line, bool start, TDeadline deadline,
                                std::string& problem) {
    // A round ends early when the file this process holds is no longer the journal: another
    // process rotated it, or someone removed it. A few rounds settle any race between them.
    for (int round = 0; round < 8; ++round) {
        if (!open_) open_ = Open(problem);
        if (!open_) return false;
        const int fd = open_->Fd();
        if (!LockBefore(fd, deadline, problem)) {
            open_.reset();
            return false;
        }
        // The file's size comes from its name too, when that leads to the file held: one system
        // call a record fewer than asking the file itself.
        struct stat named {};
        const bool current = stat(file_.c_str(), &named) == 0 && open_->Is(named);
        const off_t size = current ? named.st_size : 0;
        // Set aside only before a send's start, and only once it holds the whole size: what is set
        // aside then is all of other sends, however large a record of theirs or of this one is.
        const bool full = start && current && static_cast<uint64_t>(size) >= options_.RotateAtBytes;
        // Renamed under the lock, so that no other writer adds to it meanwhile; the one before it
        // goes. Other processes find out as this one does, by the file they hold no longer being
        // the journal.
        if (full && rename(file_.c_str(), (file_ + ".1").c_str()) != 0) {
            problem = "cannot rename it to \"" + file_ + ".1\": " + Reason(errno);
            (void)flock(fd, LOCK_UN);
            return false;
        }
        if (!current || full) {
            (void)flock(fd, LOCK_UN);
            open_.reset();
            continue;
        }
        // One write of the whole line: with O_APPEND and the lock held, no other writer's line
        // can come between its bytes.
        const ssize_t written = Retried([&] { return ::write(fd, line.data(), line.size()); });
        const int error = errno;
        const bool whole = written == static_cast<ssize_t>(line.size());
        if (!whole) {
            // Part of a line (a full disk) would join the next record's line: it is taken back.
            if (written > 0) (void)ftruncate(fd, size);
            problem = written < 0 ? Reason(error) : "the disk took only part of a record";
        }
        (void)flock(fd, LOCK_UN);
        return whole;
    }
    problem = "it keeps being replaced while written";
    return false;
}

void TSendJournal::Flush() {
    std::unique_lock<std::mutex> guard(syncLock_);
    for (;;) {
        flusherIdle_ = true;
        syncWanted_.wait(guard, [this] { return dirty_ || stopping_; });
        flusherIdle_ = false;
        if (!dirty_) return;
        dirty_ = false;
        guard.unlock();
        WriteOut({}, false, Deadline());
        bool left = false;  // the ends waited for a writer of this process, which gave up
        {
            std::lock_guard<std::mutex> handing(pendingLock_);
            left = !pending_.empty();
        }
        std::shared_ptr<TOpenFile> file;
        {
            std::lock_guard<TDeadlineMutex> writing(writeLock_);
            file = open_;
        }
        if (file) file->Sync();
        guard.lock();
        if (left) dirty_ = true;
        // The records written meanwhile wait for the next round, one sync for all of them; the
        // pause and one sync stay within kSyncWithin.
        syncWanted_.wait_for(guard, kSyncWithin / 2, [this] { return stopping_; });
    }
}

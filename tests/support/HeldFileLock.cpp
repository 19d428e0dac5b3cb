/*
 * Takes an exclusive flock and has a thread poll the kernel's lock table each millisecond for a
 * writer stuck on it. Either the test or that thread lets the lock go, whichever is first.
 */
#include "HeldFileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace {

// Whether /proc/locks lists a request blocked on the flock of the file with inode `inode`: such a
// line reads "N: -> FLOCK ADVISORY WRITE PID MAJOR:MINOR:INODE 0 EOF".
bool BlockedOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The colon keeps inode 42 from matching "08:01:142", while "08:01:42" does match.
    const std::string ending = ":" + std::to_string(inode);
    while (std::getline(locks, line)) {
        if (line.find("->") == std::string::npos || line.find("FLOCK") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        std::string word;
        while (words >> word) {
            if (word.size() > ending.size() && word.ends_with(ending)) return true;
        }
    }
    return false;
}

}  // namespace

THeldFileLock::THeldFileLock(const std::string& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    struct stat info {};
    if (fd_ < 0 || fstat(fd_, &info) != 0 || flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ADD_FAILURE() << "cannot lock " << file;
        // Marked as released, so Release() leaves the lock alone; no watcher is started.
        released_ = true;
        return;
    }
    inode_ = info.st_ino;
    watcher_ = std::thread([this] { Watch(); });
}

THeldFileLock::~THeldFileLock() {
    // Releasing first ends the watcher's loop; without it the join could wait forever.
    Release();
    if (watcher_.joinable()) watcher_.join();
    if (fd_ >= 0) ::close(fd_);
}

void THeldFileLock::Release() {
    // The exchange lets just one caller unlock.
    if (released_.exchange(true)) return;
    (void)flock(fd_, LOCK_UN);
}

void THeldFileLock::Watch() {
    while (!released_) {
        if (BlockedOn(inode_)) {
            // Set before the unlock, so a writer that gets through finds it already true.
            blocked_ = true;
            Release();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

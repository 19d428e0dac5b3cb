/*
 * Locks by reading the folder's inode flags, changing just the immutable bit and writing them
 * back, so its other flags survive. Opening the folder read-only is enough for both ioctls.
 */
#include "FolderLock.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

bool SetFolderImmutable(const std::string& folder, bool on) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

TLockedFolder::TLockedFolder(std::string folder) : folder_(std::move(folder)) {
    immutable_ = SetFolderImmutable(folder_, true);
    // Root gets no chmod fallback, since mode 0500 would not stop it; locked_ then stays false.
    locked_ = immutable_ || (::geteuid() != 0 && ::chmod(folder_.c_str(), 0500) == 0);
}

void TLockedFolder::Unlock() {
    if (immutable_) SetFolderImmutable(folder_, false);
    immutable_ = false;
    ::chmod(folder_.c_str(), 0700);
}

// Folders that refuse to be written, for tests that run as root too.
#pragma once

#include <string>

// Sets or clears the immutable flag of a folder: an immutable folder refuses new entries even to
// root, whom permission bits do not stop. False when the file system or the caller cannot.
bool SetFolderImmutable(const std::string& folder, bool on);

// Keeps anyone from writing in a folder while it lives, or until Unlock(): the immutable flag
// where it can be set, else (for anyone but root) a folder without write permission.
class TLockedFolder {
  public:
    explicit TLockedFolder(std::string folder);
    ~TLockedFolder() { Unlock(); }
    TLockedFolder(const TLockedFolder&) = delete;
    TLockedFolder& operator=(const TLockedFolder&) = delete;

    // False when neither way works for this file system and user.
    bool Locked() const { return locked_; }
    void Unlock();

  private:
    std::string folder_;
    bool immutable_ = false;
    bool locked_ = false;
};

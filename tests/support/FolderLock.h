// Folders that refuse to be written, for tests that run as root too.
#pragma once

#include <string>

// Sets or clears the immutable flag of a folder: an immutable folder refuses new entries even to
// root, whom permission bits do not stop. False when the file system or the caller cannot.
bool SetFolderImmutable(const std::string& folder, bool on);

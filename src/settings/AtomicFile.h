// Reading a small file whole and replacing it so that a crash never leaves it half written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The content of a regular file. `missing` tells a file that does not exist (empty content)
// from one that cannot be read (nullopt).
struct FileContent {
    std::string bytes;
    bool missing = false;
};
std::optional<FileContent> ReadRegularFile(const std::string& path);

// The file that a chain of symbolic links finally names (the path itself when it is no link);
// nullopt for a loop or an unreadable link. The file need not exist.
std::optional<std::string> FollowLinks(const std::string& path);

// Writes `content` to a fresh temporary file beside `path`, flushes it to disk and renames it
// over `path`. The new file has the old one's owner, group and mode; where it cannot (an owner
// or group that the user may not give) or where a rename would break hard links, the old file
// is written in place instead. A file that the user may not write, or whose mode gives no one
// the right to write, is not touched: false comes back. On any failure the temporary file is
// removed and false comes back.
bool ReplaceFile(const std::string& path, std::string_view content);

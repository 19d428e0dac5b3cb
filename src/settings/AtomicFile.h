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
// over `path`. The old file keeps its permissions, and its owner when that can be kept. On any
// failure the old file is left as it was, the temporary file is removed and false comes back.
bool ReplaceFile(const std::string& path, std::string_view content);

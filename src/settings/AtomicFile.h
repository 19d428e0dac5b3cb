// Reading a small file whole, and changing it so that neither a crash nor a second writer ever
// leaves it half written.
#pragma once

#include <functional>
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

// The file's new content, made from its current bytes; nullopt leaves the file as it is.
using TFileChange = std::function<std::optional<std::string>(std::string current)>;

// Changes the file at `path` as one turn among writers: under an exclusive lock (flock) on the
// file itself it reads the current bytes, hands them to `change` and writes what comes back
// before it lets go, so that no writer starts from bytes that another is replacing. A missing
// file is created. The new content goes to a fresh temporary file beside `path`, flushed to disk
// and renamed over it with the old file's owner, group and mode; where those cannot be kept (an
// owner or group that the user may not give) or where a rename would break hard links, the file
// is written in place instead. A file that the user may not write, or whose mode gives no one the
// right to write, is not touched. False, with the file as it was and no temporary file left, on
// any failure, when `change` gives nullopt, or when another holds the lock for seconds.
bool UpdateFile(const std::string& path, const TFileChange& change);

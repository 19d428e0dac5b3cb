// A small file read whole, at most a given number of bytes: a TLS file, a netrc file. It may be a
// pipe, as `--cacert <(cat ca.pem)` or /dev/stdin gives one, which can be read only once; a
// folder or a device is refused, for a device such as /dev/zero never ends and opening some
// devices has effects of its own.
#pragma once

#include <cstddef>
#include <string>

struct TSmallFile {
    enum class TProblem {
        None,
        Unreadable,  // Reason says why, in the system's words ("Is a directory")
        TooLarge,    // more than the bytes allowed
    };
    std::string Bytes = {};
    TProblem Problem = TProblem::None;
    std::string Reason = {};
};

// Reads the regular file or pipe at `path` to its end. A pipe that nobody writes to reads as empty
// rather than being waited for; one with a writer is read until the writer closes it.
TSmallFile ReadSmallFile(const std::string& path, std::size_t mostBytes);

// The settings file: an INI file beside the executable, named like it with ".ini".
#pragma once

#include <string>
#include <vector>

// The executable's resolved path with the extension of its last path element replaced by
// ".ini" (".ini" appended when it has none).
std::string GetIniFileName();
// Applies that rule to a given path.
std::string IniFileNameFor(const std::string& executablePath);

// The value of `key` in `section`, or `defaultValue` when file, section or key is missing or the
// file cannot be read. At most 1023 bytes come back (the default is cut the same way); a cut never
// splits a UTF-8 sequence, so it may come back shorter. Never raises.
std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue);

// Writes the value (an empty one too), creating file and section as needed; every other byte of
// the file survives. The file is replaced atomically, through a symbolic link when it is one.
// False, with the file as it was, when it cannot be written or when section, key or value would
// break the file's lines (line breaks, NUL, "=" in the key, "]" in the section). A file that
// starts with a UTF-16 LE byte-order mark is read as UTF-16 LE and written back so; false when
// it or the value cannot be converted exactly, and for a file with a UTF-16 BE byte-order mark. A
// file that the user may not write is left as it is (false); the file keeps its owner, group, mode
// and hard links. Writers take turns: each reads the file as the one before left it. Never raises.
bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);

// One entry of a section that WriteIniStrings writes.
struct TIniEntry {
    std::string Key;
    std::string Value;
};

// WriteIniString for several keys of one section at once: all of them are written, or none (the
// file as it was, false) when one of them could not be.
bool WriteIniStrings(const std::string& fileName, const std::string& section,
                     const std::vector<TIniEntry>& entries);

// The settings file: an INI file beside the executable, named like it with ".ini".
#pragma once

#include <string>

// The executable's resolved path with the extension of its last path element replaced by
// ".ini" (".ini" appended when it has none).
std::string GetIniFileName();
// Applies that rule to a given path.
std::string IniFileNameFor(const std::string& executablePath);

// The value of `key` in `section`, or `defaultValue` when file, section or key is missing; at
// most 1023 characters come back.
std::string ReadIniString(const std::string& fileName, const std::string& section,
                          const std::string& key, const std::string& defaultValue);

// Writes the value (an empty one too), creating file and section as needed; every other byte of
// the file survives. True on success. Never raises.
bool WriteIniString(const std::string& fileName, const std::string& section, const std::string& key,
                    const std::string& value);

// Several keys of one section of the settings file, read together and written back only where
// they changed: a value the reader hands over cut or altered is never written back damaged, and
// a close that changed nothing leaves the file as it was.
#pragma once

#include <string>
#include <vector>

#include "settings/IniUtils.h"
#include "settings/SettingsLocation.h"

// The values of `keys` in `section` of the file to read, in the order of `keys`; a key that is
// missing reads as empty.
std::vector<TIniEntry> ReadSettingsEntries(const TSettingsFiles& files, const std::string& section,
                                           const std::vector<std::string>& keys);

// Writes the entries of `wanted` whose value differs from the entry of the same key in `stored`
// (as ReadSettingsEntries gave it), all together or none (WriteSettingsStrings). True when
// nothing had to change; false when the file cannot be written, and it is then as it was.
bool WriteChangedSettingsEntries(const TSettingsFiles& files, const std::string& section,
                                 const std::vector<TIniEntry>& stored,
                                 const std::vector<TIniEntry>& wanted);

/*
 * Reads a group of keys from one settings section and later writes back those that differ. The
 * entries from the read are the baseline for the write, so a caller keeps them in between.
 */
#include "settings/SettingsSection.h"

#include <algorithm>

std::vector<TIniEntry> ReadSettingsEntries(const TSettingsFiles& files, const std::string& section,
                                           const std::vector<std::string>& keys) {
    // Chosen once, so all keys come from the same file.
    const std::string file = SettingsFileToRead(files);
    std::vector<TIniEntry> entries;
    entries.reserve(keys.size());
    for (const std::string& key : keys)
        entries.push_back({key, ReadIniString(file, section, key, "")});
    return entries;
}

bool WriteChangedSettingsEntries(const TSettingsFiles& files, const std::string& section,
                                 const std::vector<TIniEntry>& stored,
                                 const std::vector<TIniEntry>& wanted) {
    std::vector<TIniEntry> changed;
    for (const TIniEntry& entry : wanted) {
        const auto before = std::find_if(stored.begin(), stored.end(),
                                         [&](const TIniEntry& s) { return s.Key == entry.Key; });
        // A key absent from the baseline counts as changed. A missing key was read as empty, so
        // wanting it empty writes nothing.
        if (before == stored.end() || before->Value != entry.Value) changed.push_back(entry);
    }
    return changed.empty() || WriteSettingsStrings(files, section, changed);
}

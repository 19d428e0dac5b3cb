/*
 * Turns two settings strings into switches, blanks trimmed first, so that "0" with blanks around
 * it turns the journal off while "false" leaves it on.
 */
#include "journal/JournalSettings.h"

#include "common/TrimText.h"

namespace {

constexpr const char* kSection = "Journal";

}  // namespace

TJournalSettings ReadJournalSettings(const TSettingsFiles& files) {
    const std::string enabled = ReadSettingsString(files, kSection, "Enabled", "1");
    const std::string keepTexts = ReadSettingsString(files, kSection, "KeepTexts", "0");
    return {.Enabled = TrimBlanks(enabled) != "0", .KeepTexts = TrimBlanks(keepTexts) == "1"};
}

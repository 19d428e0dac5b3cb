// Whether sends are journaled, as the settings file keeps it: section "Journal", read by the
// window and quorvane-send alike. The texts themselves are left out unless asked for: a trigger
// text may be confidential.
#pragma once

#include "settings/SettingsLocation.h"

struct TJournalSettings {
    bool Enabled = true;     // Enabled=0 turns the journal off
    bool KeepTexts = false;  // KeepTexts=1 keeps each text in its start record
};

// The settings as stored. Enabled is off only for "0", KeepTexts on only for "1": a value that
// reads as neither keeps the default, which journals and keeps no text.
TJournalSettings ReadJournalSettings(const TSettingsFiles& files);

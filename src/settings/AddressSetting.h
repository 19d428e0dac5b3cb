// The service address as the programs keep it: section "Settings", key "Address" of the settings
// file. The window reads it when shown and writes it when closed; quorvane-send only reads it.
#pragma once

#include <string>

#include "settings/SettingsLocation.h"

// The address the window shows before any setting is read, and the one read when none is stored.
inline constexpr const char* kDefaultTriggerAddress = "http://localhost:50002/";

// The stored address, or kDefaultTriggerAddress when there is none.
std::string ReadAddressSetting(const TSettingsFiles& files);

// Stores `address`; false when it cannot be written. Never raises.
bool WriteAddressSetting(const TSettingsFiles& files, const std::string& address);

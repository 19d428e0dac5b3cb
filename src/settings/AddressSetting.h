// The service address as the programs keep it: section "Settings", key "Address" of the settings
// file. The window reads it when shown and writes it when closed; quorvane-send only reads it.
// No password written in an address is ever kept: the file is readable by anyone who can read
// the user's files, and a send never takes a password from the address anyway: the service's
// 401 has the user asked for it.
#pragma once

#include <string>
#include <string_view>

#include "settings/SettingsLocation.h"

// The address the window shows before any setting is read, and the one read when none is stored.
inline constexpr const char* kDefaultTriggerAddress = "http://localhost:50002/";

// The stored address, or kDefaultTriggerAddress when there is none.
std::string ReadAddressSetting(const TSettingsFiles& files);

// `address` as the settings file keeps it, the password of its user part left out together with
// the colon before it ("http://user:secret@host/" becomes "http://user@host/"); every other
// character as it is.
std::string AddressWithoutItsPassword(std::string_view address);

// Stores `address` as AddressWithoutItsPassword keeps it; false when it cannot be written. Never
// raises.
bool WriteAddressSetting(const TSettingsFiles& files, std::string_view address);

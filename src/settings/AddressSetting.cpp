#include "settings/AddressSetting.h"

namespace {

constexpr const char* kSection = "Settings";
constexpr const char* kKey = "Address";

}  // namespace

std::string ReadAddressSetting(const TSettingsFiles& files) {
    return ReadSettingsString(files, kSection, kKey, kDefaultTriggerAddress);
}

bool WriteAddressSetting(const TSettingsFiles& files, const std::string& address) {
    return WriteSettingsString(files, kSection, kKey, address);
}

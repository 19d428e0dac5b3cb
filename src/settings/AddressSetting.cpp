#include "settings/AddressSetting.h"

#include "common/SendDetails.h"

namespace {

constexpr const char* kSection = "Settings";
constexpr const char* kKey = "Address";

}  // namespace

std::string ReadAddressSetting(const TSettingsFiles& files) {
    return ReadSettingsString(files, kSection, kKey, kDefaultTriggerAddress);
}

std::string AddressWithoutItsPassword(std::string_view address) {
    std::string kept(address);
    if (const std::optional<TPasswordSpan> password = AddressPasswordSpan(address)) {
        // The colon goes too: "user@host" asks for the password when one is due.
        kept.erase(password->Offset - 1, password->Length + 1);
    }
    return kept;
}

bool WriteAddressSetting(const TSettingsFiles& files, std::string_view address) {
    return WriteSettingsString(files, kSection, kKey, AddressWithoutItsPassword(address));
}

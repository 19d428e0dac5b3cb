#include "settings/RecentAddresses.h"

#include <algorithm>

#include "common/TrimText.h"
#include "settings/AddressSetting.h"
#include "settings/SettingsSection.h"
#include "transport/AddressSplit.h"

namespace {

constexpr const char* kSection = "RecentAddresses";
// What ReadIniString gives back at most; a longer value would come back as another address.
constexpr std::size_t kLongestValue = 1023;

std::string KeyOf(std::size_t index) {
    return "Address" + std::to_string(index + 1);
}

std::vector<std::string> Keys() {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < kRecentAddressLimit; ++i) keys.push_back(KeyOf(i));
    return keys;
}

}  // namespace

std::optional<std::string> RecentAddressEntry(std::string_view address) {
    const std::string_view trimmed = TrimBlanks(address);
    if (trimmed.empty() || !SplitAddress(trimmed)) return std::nullopt;
    std::string entry = AddressWithoutItsPassword(trimmed);
    if (entry.size() > kLongestValue) return std::nullopt;
    return entry;
}

TRecentAddresses TRecentAddresses::Read(const TSettingsFiles& files) {
    TRecentAddresses recent;
    recent.stored_ = ReadSettingsEntries(files, kSection, Keys());
    // From the oldest up, so that the newest ends up first.
    for (auto entry = recent.stored_.rbegin(); entry != recent.stored_.rend(); ++entry) {
        recent.Add(entry->Value);
    }
    return recent;
}

bool TRecentAddresses::Add(std::string_view address) {
    std::optional<std::string> entry = RecentAddressEntry(address);
    if (!entry) return false;
    std::erase(addresses_, *entry);
    addresses_.insert(addresses_.begin(), std::move(*entry));
    if (addresses_.size() > kRecentAddressLimit) addresses_.resize(kRecentAddressLimit);
    return true;
}

std::vector<TIniEntry> TRecentAddresses::Entries() const {
    std::vector<TIniEntry> entries;
    for (std::size_t i = 0; i < kRecentAddressLimit; ++i) {
        entries.push_back({KeyOf(i), i < addresses_.size() ? addresses_[i] : std::string()});
    }
    return entries;
}

bool TRecentAddresses::Write(const TSettingsFiles& files) const {
    return WriteChangedSettingsEntries(files, kSection, stored_, Entries());
}

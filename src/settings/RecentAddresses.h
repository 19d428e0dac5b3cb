// The addresses last sent to, newest first, as the settings file keeps them: section
// "RecentAddresses", keys Address1 (the newest) to Address10. The window offers them in its
// address box. A password written in an address is taken out before the address is kept: the
// file is readable by anyone who can read the user's files, and a send never uses a password
// from the address anyway.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/IniUtils.h"
#include "settings/SettingsLocation.h"

inline constexpr std::size_t kRecentAddressLimit = 10;

// `address` as the list keeps it: without blanks around it and without the password of its user
// part ("http://user:secret@host/" becomes "http://user@host/"). Nothing when it is not kept: an
// empty text, no http or https address (a send to it fails at once), or one longer than the
// 1,023 bytes a read of the file gives back.
std::optional<std::string> RecentAddressEntry(std::string_view address);

class TRecentAddresses {
  public:
    // The list as the file to read holds it; entries that would not be kept now (a password
    // added by hand, a duplicate, an address that no longer parses) are left out.
    static TRecentAddresses Read(const TSettingsFiles& files);

    const std::vector<std::string>& Addresses() const { return addresses_; }

    // Puts `address` first, as RecentAddressEntry keeps it; an equal entry further down goes, and
    // only the newest ten stay. False, with the list as it was, when the address is not kept.
    bool Add(std::string_view address);

    // Writes the keys whose value changed since Read (an emptied place as an empty value). True
    // when nothing had to change; false when the file cannot be written.
    bool Write(const TSettingsFiles& files) const;

  private:
    std::vector<TIniEntry> Entries() const;

    std::vector<TIniEntry> stored_;
    std::vector<std::string> addresses_;
};

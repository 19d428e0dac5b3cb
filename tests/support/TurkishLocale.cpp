#include "TurkishLocale.h"

#include <clocale>
#include <cstdlib>
#include <memory>
#include <optional>

#include "TempFolder.h"

namespace {

constexpr const char* kLocale = "tr_TR.UTF-8";

// The folder holding the locale made from the system's locale sources; nullptr when they or
// localedef are missing.
std::unique_ptr<TTempFolder> MakeLocale() {
    auto folder = std::make_unique<TTempFolder>("quorvane-locale");
    const std::string command =
        "localedef -i tr_TR -f UTF-8 '" + folder->File(kLocale) + "' > /dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return nullptr;
    return folder;
}

bool SelectTurkish() {
    if (std::setlocale(LC_CTYPE, kLocale) != nullptr) return true;
    static const std::unique_ptr<TTempFolder> made = MakeLocale();
    if (!made) return false;
    // The C library reads LOCPATH at every setlocale call; only this one needs it.
    const char* outer = std::getenv("LOCPATH");
    const std::optional<std::string> saved =
        outer != nullptr ? std::optional<std::string>(outer) : std::nullopt;
    ::setenv("LOCPATH", made->Path().c_str(), 1);
    const bool selected = std::setlocale(LC_CTYPE, kLocale) != nullptr;
    if (saved) {
        ::setenv("LOCPATH", saved->c_str(), 1);
    } else {
        ::unsetenv("LOCPATH");
    }
    return selected;
}

}  // namespace

TTurkishCharacters::TTurkishCharacters() : previous_(std::setlocale(LC_CTYPE, nullptr)) {
    active_ = SelectTurkish();
}

TTurkishCharacters::~TTurkishCharacters() {
    if (active_) std::setlocale(LC_CTYPE, previous_.c_str());
}

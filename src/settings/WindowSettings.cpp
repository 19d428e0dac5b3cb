/*
 * Turns the "Window" section's text into a window place and back, and tests a place against the
 * screens. Reading bounds each number but also keeps the raw entries; writing compares its new
 * text with those entries, not with the parsed numbers. The screen test uses no file and is left
 * to the caller, since reading does not apply it.
 */
#include "settings/WindowSettings.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/IntegerText.h"
#include "settings/SettingsSection.h"

namespace {

constexpr const char* kSection = "Window";
constexpr const char* kLeft = "Left";
constexpr const char* kTop = "Top";
constexpr const char* kWidth = "Width";
constexpr const char* kHeight = "Height";
constexpr const char* kMaximized = "Maximized";
constexpr const char* kInputPaneHeight = "InputPaneHeight";

// Beyond any screen's size: a larger number is a damaged file, not a place.
constexpr uint64_t kLargestCoordinate = 1 << 20;

constexpr int kTitleStripHeight = 24;
constexpr int kLeastGrabWidth = 64;

// The sign is taken off first because ParseDecimal yields an unsigned value. The limit therefore
// bounds the magnitude, giving -1048576 to 1048576, and the negation cannot overflow an int.
std::optional<int> ParseCoordinate(std::string_view text, bool mayBeNegative) {
    const bool negative = mayBeNegative && !text.empty() && text.front() == '-';
    if (negative) text.remove_prefix(1);
    const std::optional<uint64_t> value =
        ParseDecimal(text, {.MaxDigits = 9, .Max = kLargestCoordinate});
    if (!value) return std::nullopt;
    return negative ? -static_cast<int>(*value) : static_cast<int>(*value);
}

std::string ValueOf(const std::vector<TIniEntry>& entries, std::string_view key) {
    const auto found = std::find_if(entries.begin(), entries.end(),
                                    [&](const TIniEntry& entry) { return entry.Key == key; });
    return found == entries.end() ? std::string() : found->Value;
}

}  // namespace

TStoredWindowPlace ReadWindowPlace(const TSettingsFiles& files) {
    TStoredWindowPlace stored;
    stored.Entries = ReadSettingsEntries(
        files, kSection, {kLeft, kTop, kWidth, kHeight, kMaximized, kInputPaneHeight});
    const auto value = [&](const char* key) { return ValueOf(stored.Entries, key); };

    const std::optional<int> left = ParseCoordinate(value(kLeft), true);
    const std::optional<int> top = ParseCoordinate(value(kTop), true);
    const std::optional<int> width = ParseCoordinate(value(kWidth), false);
    const std::optional<int> height = ParseCoordinate(value(kHeight), false);
    // All four or none: one bad number drops the whole rectangle. Left and Top may be negative, as
    // on a screen left of or above the main one, but a size must be at least 1.
    if (left && top && width && *width > 0 && height && *height > 0) {
        stored.Place.Normal = TScreenRect{*left, *top, *width, *height};
    }
    stored.Place.Maximized = value(kMaximized) == "1";
    // Unlike the window's width and height, a stored 0 is accepted here.
    stored.Place.InputPaneHeight = ParseCoordinate(value(kInputPaneHeight), false);
    return stored;
}

bool WriteWindowPlace(const TSettingsFiles& files, const std::vector<TIniEntry>& stored,
                      const TWindowPlace& place) {
    std::vector<TIniEntry> wanted;
    if (place.Normal) {
        wanted.push_back({kLeft, std::to_string(place.Normal->Left)});
        wanted.push_back({kTop, std::to_string(place.Normal->Top)});
        wanted.push_back({kWidth, std::to_string(place.Normal->Width)});
        wanted.push_back({kHeight, std::to_string(place.Normal->Height)});
    }
    wanted.push_back({kMaximized, place.Maximized ? "1" : "0"});
    if (place.InputPaneHeight) {
        wanted.push_back({kInputPaneHeight, std::to_string(*place.InputPaneHeight)});
    }
    return WriteChangedSettingsEntries(files, kSection, stored, wanted);
}

bool PlaceOnScreens(const TScreenRect& window, const std::vector<TScreenRect>& screens) {
    const int leastWidth = std::min(kLeastGrabWidth, window.Width);
    // One screen must pass both tests by itself: a strip showing 40 pixels on each of two screens
    // fails. Without screens the answer is false.
    return std::any_of(screens.begin(), screens.end(), [&](const TScreenRect& screen) {
        // 64-bit sums: a damaged file may hold coordinates near the limits.
        const auto overlap = [](int64_t a, int64_t aLength, int64_t b, int64_t bLength) {
            // Negative when the spans lie apart. A window at Left 1900, 800 wide, on a screen from
            // 0 to 1920 gives min(2700, 1920) - 1900 = 20, too little to grab.
            return std::min(a + aLength, b + bLength) - std::max(a, b);
        };
        // The strip is 24 high, so its overlap reaches 24 only when it lies wholly inside: with a
        // screen top of 0, a window Top of -1 gives 23 and fails.
        return overlap(window.Left, window.Width, screen.Left, screen.Width) >= leastWidth &&
               overlap(window.Top, kTitleStripHeight, screen.Top, screen.Height) >=
                   kTitleStripHeight;
    });
}

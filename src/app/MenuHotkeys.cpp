/*
 * Gives menu captions without a marked letter a hotkey that no other item uses. A first pass over
 * the items takes the letters already marked, and a second hands out what is left, in menu order.
 * The result has one caption for each item, in the same order, separators included.
 */
#include "app/MenuHotkeys.h"

#include <string_view>

namespace {

char16_t UpperAscii(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

// Only A to Z and 0 to 9 can become hotkeys; other letters are never chosen.
bool IsHotkeyCandidate(char16_t upper) {
    return (upper >= u'A' && upper <= u'Z') || (upper >= u'0' && upper <= u'9');
}

class TTakenSet {
  public:
    bool Contains(char16_t upper) const { return taken_[Index(upper)]; }
    void Take(char16_t upper) { taken_[Index(upper)] = true; }

  private:
    static size_t Index(char16_t upper) {
        // Digits fill slots 0 to 9 and letters 10 to 35, so C is 12. The argument must have passed
        // IsHotkeyCandidate.
        return upper <= u'9' ? static_cast<size_t>(upper - u'0') : 10 + (upper - u'A');
    }
    bool taken_[36] = {};
};

}  // namespace

char16_t MarkedHotkey(std::u16string_view caption) {
    // Stops one short, so a lone & at the end marks nothing.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != u'&') continue;
        if (caption[i + 1] == u'&') {
            ++i;  // a literal ampersand
            continue;
        }
        return UpperAscii(caption[i + 1]);
    }
    return 0;
}

std::vector<std::u16string> WithAutomaticHotkeys(const std::vector<TMenuItemCaption>& items) {
    TTakenSet taken;
    for (const TMenuItemCaption& item : items) {
        if (item.Separator) continue;
        // Hidden items count too, so their letters do not clash once they are shown.
        const char16_t marked = MarkedHotkey(item.Caption);
        if (IsHotkeyCandidate(marked)) taken.Take(marked);
    }

    std::vector<std::u16string> captions;
    captions.reserve(items.size());
    for (const TMenuItemCaption& item : items) {
        std::u16string caption = item.Caption;
        const bool wantsHotkey =
            item.Visible && !item.Separator && caption.find(u'&') == std::u16string::npos;
        if (wantsHotkey) {
            for (size_t i = 0; i < caption.size(); ++i) {
                const char16_t upper = UpperAscii(caption[i]);
                // With C taken by "&Copy", "Close" becomes "C&lose"; when all its candidates are
                // taken, a caption stays unmarked.
                if (!IsHotkeyCandidate(upper) || taken.Contains(upper)) continue;
                taken.Take(upper);
                caption.insert(i, 1, u'&');
                break;
            }
        }
        captions.push_back(std::move(caption));
    }
    return captions;
}

// Automatic menu hotkeys: when a submenu opens, every visible item without an ampersand gets one
// in front of the first letter or digit of its caption that no other item of the submenu
// already uses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct TMenuItemCaption {
    std::u16string Caption;
    bool Visible = true;
    bool Separator = false;
};

// The captions of `items`, in the same order, with the hotkeys added. Items that are hidden,
// are separators or already hold an ampersand keep their caption; so does an item none of whose
// letters and digits is still free.
std::vector<std::u16string> WithAutomaticHotkeys(const std::vector<TMenuItemCaption>& items);

// The hotkey character that an ampersand in `caption` marks, in upper case, or 0 when the
// caption marks none ("&&" is a literal ampersand, and a trailing "&" marks nothing).
char16_t MarkedHotkey(std::u16string_view caption);

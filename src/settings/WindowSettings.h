// The main window's size and place and the height of its input pane, as the settings file keeps
// them between runs: section "Window", keys Left, Top (the frame's top left corner), Width,
// Height (the window without its frame), Maximized (1 or 0) and InputPaneHeight. Nothing stored
// means the window's designed size.
#pragma once

#include <optional>
#include <vector>

#include "settings/IniUtils.h"
#include "settings/SettingsLocation.h"

struct TScreenRect {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;

    bool operator==(const TScreenRect&) const = default;
};

struct TWindowPlace {
    // Where the window is when neither maximised nor minimised; nothing when the file has no
    // whole and sane size and place.
    std::optional<TScreenRect> Normal = {};
    bool Maximized = false;
    // Nothing when the file holds none, or none that makes sense.
    std::optional<int> InputPaneHeight = {};

    bool operator==(const TWindowPlace&) const = default;
};

// The place as stored, with the entries it was read from for a later WriteWindowPlace.
struct TStoredWindowPlace {
    TWindowPlace Place;
    std::vector<TIniEntry> Entries;
};

TStoredWindowPlace ReadWindowPlace(const TSettingsFiles& files);

// Writes the keys of `place` whose value differs from `stored` (ReadWindowPlace's entries); a
// place that has nothing to say about a key leaves it as it is. True when nothing had to change;
// false when the file cannot be written.
bool WriteWindowPlace(const TSettingsFiles& files, const std::vector<TIniEntry>& stored,
                      const TWindowPlace& place);

// Whether a window at `window` (frame's top left, size) can still be reached on one of the
// screens' available areas: a strip along its top, where a title bar is grabbed, lies on one
// screen at least 64 pixels wide (the window's width, when narrower) and the strip's whole height
// deep. A window that would open off every screen, after a screen was unplugged or the layout
// changed, is placed by the desktop instead.
bool PlaceOnScreens(const TScreenRect& window, const std::vector<TScreenRect>& screens);

// A GNOME session of a test's own: a private session bus and GNOME's settings in a temporary
// home, in which the desktop's proxy settings are set with gsettings and read by libproxy.
#pragma once

#include <string>
#include <vector>

#include "TempFolder.h"

namespace testsupport {

// What the session needs, or why it cannot be had here; empty when all is there.
std::string MissingForGnomeSession();

// /usr/bin/env's arguments up to the program it runs: a clean environment, in which nothing of
// the test's own (a proxy, a session) may leak in, and the session bus's services see the same
// home as gsettings; `desktopSession` adds what a GNOME session sets.
std::vector<std::string> GnomeSessionEnvironment(const TTempFolder& home, bool desktopSession);

// Whether a proxy look-up program started under the home `home` still runs anywhere (its
// environment tells it from those of tests running beside this one).
bool ProxyLookupRunsIn(const TTempFolder& home);

}  // namespace testsupport

// Exit statuses that every program of the system gives alike.
#pragma once

// A command line the program does not understand, as BSD's sysexits.h numbers it.
inline constexpr int kExitUsage = 64;

// A time taken or waited, as the status bar, the send's details and quorvane-send show it.
#pragma once

#include <chrono>
#include <string>

// The time in seconds with `decimals` decimals and the unit: "0.21 s" for 210 ms and 2 decimals.
std::string SecondsText(std::chrono::nanoseconds duration, int decimals);

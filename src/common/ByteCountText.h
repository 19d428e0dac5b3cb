// A byte count as people read it in a progress line or a status bar.
#pragma once

#include <cstdint>
#include <string>

// The count in MiB with one decimal, without the unit: "12.5" for 13,107,200 bytes.
std::string MebibyteText(uint64_t bytes);

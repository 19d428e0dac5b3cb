// A byte count as people read it in a progress line or a status bar.
#pragma once

#include <cstdint>
#include <string>

// The count in MiB with one decimal, without the unit: "12.5" for 13,107,200 bytes.
std::string MebibyteText(uint64_t bytes);

// The size of a file, with its unit: "1 byte", "900 bytes", "4.5 KiB", then MiB as MebibyteText
// words it ("12.3 MiB") from 1 MiB up, however large.
std::string FileSizeText(uint64_t bytes);

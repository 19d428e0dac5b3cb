#include "common/ByteCountText.h"

#include <cstdio>

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

}  // namespace

std::string MebibyteText(uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMiB);
    return text;
}

std::string FileSizeText(uint64_t bytes) {
    if (bytes == 1) return "1 byte";
    if (bytes < kKiB) return std::to_string(bytes) + " bytes";
    // Below 1 MiB the status bar's wording would say "0.0 MiB" for a file of some words. What
    // would round up to "1024.0 KiB" is "1.0 MiB".
    if (bytes < kMiB - kKiB / 20) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / kKiB);
        return text;
    }
    return MebibyteText(bytes) + " MiB";
}

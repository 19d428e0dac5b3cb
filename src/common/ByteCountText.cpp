#include "common/ByteCountText.h"

#include <cstdio>

std::string MebibyteText(uint64_t bytes) {
    constexpr double kMiB = 1024.0 * 1024.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / kMiB);
    return text;
}

/*
 * Converts to floating-point seconds and lets snprintf round to the decimals asked for.
 */
#include "common/SecondsText.h"

#include <cstdio>

std::string SecondsText(std::chrono::nanoseconds duration, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f s", decimals,
                  std::chrono::duration<double>(duration).count());
    return text;
}

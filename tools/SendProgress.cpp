#include "SendProgress.h"

#include <cstdio>

namespace {

// Back to the start of the line and erase to its end: the terminal's way to write over a line.
constexpr const char* kOverLine = "\r\033[K";

}  // namespace

void TProgressLine::Show(const std::string& text) {
    if (!on_) return;
    const std::string line = kOverLine + text;
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    shown_ = true;
}

void TProgressLine::Clear() {
    if (!shown_) return;
    std::fputs(kOverLine, stderr);
    std::fflush(stderr);
    shown_ = false;
}

std::string TextsProgressText(size_t done, size_t total, size_t failed) {
    return std::to_string(done) + "/" + std::to_string(total) + " texts, " +
           std::to_string(failed) + " failed";
}

std::string BytesProgressText(uint64_t sent, uint64_t toSend) {
    char text[64];
    constexpr double kMiB = 1024.0 * 1024.0;
    std::snprintf(text, sizeof text, "%.1f of %.1f MiB sent", static_cast<double>(sent) / kMiB,
                  static_cast<double>(toSend) / kMiB);
    return text;
}

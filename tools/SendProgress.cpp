#include "SendProgress.h"

#include <cstdio>

#include "common/ByteCountText.h"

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

std::string TextsProgressText(size_t done, std::optional<size_t> total, size_t failed) {
    const std::string of = total ? "/" + std::to_string(*total) : "";
    return std::to_string(done) + of + " texts, " + std::to_string(failed) + " failed";
}

std::string BytesProgressText(uint64_t sent, uint64_t toSend) {
    return MebibyteText(sent) + " of " + MebibyteText(toSend) + " MiB sent";
}

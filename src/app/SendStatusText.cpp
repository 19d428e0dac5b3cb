#include "app/SendStatusText.h"

#include <algorithm>
#include <cstdio>

#include "common/ByteCountText.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

double Seconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

std::string PhaseText(const TSendProgress& progress) {
    switch (progress.Phase) {
        case TSendPhase::ReadingFile:
            return "Reading the file";
        case TSendPhase::Connecting:
            return progress.Peer.empty() ? "Connecting" : "Connecting to " + progress.Peer;
        case TSendPhase::Sending:
            return "Sending " + MebibyteText(progress.Sent) + " of " +
                   MebibyteText(progress.ToSend) + " MiB";
        case TSendPhase::Waiting:
            return "Waiting for the answer";
        case TSendPhase::Receiving:
            return "Receiving " + MebibyteText(progress.Received) + " MiB";
    }
    return {};
}

}  // namespace

std::string RunningStatusText(const TSendProgress& progress, std::chrono::nanoseconds elapsed) {
    return PhaseText(progress) + " (" + Fixed(Seconds(elapsed), 1) + " s)";
}

std::string EndedStatusText(TSendEndKind kind, int32_t result, std::chrono::nanoseconds took) {
    switch (kind) {
        case TSendEndKind::Ok:
            return "OK in " + Fixed(Seconds(took), 2) + " s";
        case TSendEndKind::ErrorResult:
            return "Error: " + std::to_string(result) + " in " + Fixed(Seconds(took), 2) + " s";
        case TSendEndKind::Failed:
            return "Failed after " + Fixed(Seconds(took), 1) + " s";
        case TSendEndKind::Cancelled:
            return "Cancelled after " + Fixed(Seconds(took), 1) + " s";
    }
    return {};
}

std::optional<int> ProgressPermille(const TSendProgress& progress) {
    const auto permille = [](uint64_t done, uint64_t total) {
        return static_cast<int>(std::min<uint64_t>(done, total) * 1000 / total);
    };
    if (progress.Phase == TSendPhase::Sending && progress.ToSend > kMiB) {
        return permille(progress.Sent, progress.ToSend);
    }
    if (progress.Phase == TSendPhase::Receiving && progress.ToReceive && *progress.ToReceive > 0) {
        return permille(progress.Received, *progress.ToReceive);
    }
    return std::nullopt;
}

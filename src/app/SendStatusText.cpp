/*
 * Turns a send's progress or its end into one short text, and its byte counts into a bar position.
 * Nothing is kept between calls, so each result follows from the arguments. An open prompt decides
 * the running text ahead of the phase, while the bar position looks at the progress alone.
 */
#include "app/SendStatusText.h"

#include <algorithm>

#include "common/ByteCountText.h"
#include "common/SecondsText.h"

namespace {

std::string PromptText(TSendPrompt prompt) {
    switch (prompt) {
        case TSendPrompt::Credentials:
            return "Waiting for credentials";
        case TSendPrompt::Passphrase:
            return "Waiting for the passphrase";
    }
    // Reached by a value that no case names; the status is then just the time in parentheses.
    return {};
}

std::string PhaseText(const TSendProgress& progress) {
    switch (progress.Phase) {
        case TSendPhase::ReadingFile:
            return "Reading the file";
        case TSendPhase::Resolving:
        case TSendPhase::Connecting:
        case TSendPhase::TlsHandshake:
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

std::string RunningStatusText(const TSendProgress& progress, std::optional<TSendPrompt> prompt,
                              std::chrono::nanoseconds elapsed) {
    // The phase the exchange last reported is stale while a prompt holds it.
    return (prompt ? PromptText(*prompt) : PhaseText(progress)) + " (" + SecondsText(elapsed, 1) +
           ")";
}

// `result` is read for ErrorResult only.
std::string EndedStatusText(TSendEndKind kind, int32_t result, std::chrono::nanoseconds took) {
    switch (kind) {
        case TSendEndKind::Ok:
            return "OK in " + SecondsText(took, 2);
        case TSendEndKind::ErrorResult:
            return "Error: " + std::to_string(result) + " in " + SecondsText(took, 2);
        case TSendEndKind::Failed:
            return "Failed after " + SecondsText(took, 1);
        case TSendEndKind::Cancelled:
            return "Cancelled after " + SecondsText(took, 1);
    }
    return {};
}

std::optional<int> ProgressPermille(const TSendProgress& progress) {
    // `total` must not be 0, which both calls below rule out. Capping `done` first keeps the
    // result within 1000: 3 of 4 gives 750, 5 of 4 gives 1000.
    const auto permille = [](uint64_t done, uint64_t total) {
        return static_cast<int>(std::min<uint64_t>(done, total) * 1000 / total);
    };
    if (progress.Phase == TSendPhase::Sending && progress.ToSend > kProgressBodyBytes) {
        return permille(progress.Sent, progress.ToSend);
    }
    // An answer of unknown or zero length gets no bar.
    if (progress.Phase == TSendPhase::Receiving && progress.ToReceive && *progress.ToReceive > 0) {
        return permille(progress.Received, *progress.ToReceive);
    }
    return std::nullopt;
}

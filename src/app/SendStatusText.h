// The texts of the window's status bar: what a running send is doing and for how long, and how
// the last one ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "common/SendControl.h"

enum class TSendEndKind { Ok, ErrorResult, Failed, Cancelled };

// "Waiting for the answer (3.2 s)", "Sending 3.1 of 64.0 MiB (1.4 s)" …; while a prompt is open,
// what it waits for: "Waiting for credentials (0.4 s)".
std::string RunningStatusText(const TSendProgress& progress, std::optional<TSendPrompt> prompt,
                              std::chrono::nanoseconds elapsed);

// "OK in 0.21 s", "Error: 7 in 0.30 s", "Failed after 60.0 s", "Cancelled after 2.4 s".
std::string EndedStatusText(TSendEndKind kind, int32_t result, std::chrono::nanoseconds took);

// How far the bar in the status bar stands, in thousandths; none when it is not shown: while a
// request body of more than 1 MiB goes out, and while an answer of announced length comes in.
std::optional<int> ProgressPermille(const TSendProgress& progress);

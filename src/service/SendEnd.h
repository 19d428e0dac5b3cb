// One send run to its end, as every front end needs to see it: what it came to and how long it
// took. The window and quorvane-send run each send through it, so that they tell a cancel from a
// failure, and word a failure, the same way.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/SendControl.h"
#include "common/SendDetails.h"
#include "service/TriggerCall.h"

// Whether the service may have the request: what decides if a send may be tried again.
enum class TDelivery {
    NotSent,   // it provably never reached the service
    Unknown,   // bytes of it left and no status line came back, or only a 407
    Answered,  // a status line came back that is no 407 after bytes left
};

// "not-sent", "unknown", "answered": the names scripts and the journal read.
std::string_view DeliveryName(TDelivery delivery);

struct TSendEnd {
    // Set when the call returned.
    std::optional<TriggerOutcome> Outcome = {};
    // Set when it failed: the error box text. Neither this nor Outcome: it was cancelled.
    std::optional<std::string> Failure = {};
    // Without the time that prompts held it.
    std::chrono::steady_clock::duration Took{};
    // What the send got to, its Took included.
    TSendDetails Details = {};
    TDelivery Delivery = TDelivery::NotSent;
    // The final answer's status code, when a status line came.
    std::optional<long> HttpStatus = {};
    // How many times the request was tried: more than one only where it was tried again.
    int Attempts = 1;

    bool Cancelled() const { return !Outcome && !Failure; }
};

// The work of one send: whatever it takes to get the text and call the service with it.
using TSendJob = std::function<TriggerOutcome(TSendControl& control)>;

// Runs `job` on this thread with `control`, whose details start afresh and end up in the end
// returned. A send that raises EAbort, or raises anything once `control` was cancelled, ends
// cancelled: whoever cancelled it no longer waits for its failure. An outcome that came is kept
// even when a cancel came too late to stop it. Its delivery class and final status are those of
// the round of the exchange that ended it: a sign-in round that a cancelled prompt never began
// leaves the request not sent. Raises nothing.
TSendEnd RunSendToEnd(TSendControl& control, const TSendJob& job) noexcept;

// quorvane-send's --retry: a send tried again only where the service cannot have its request (a
// not-sent failure) or asked to be tried later (503, 429), after a wait that grows or that the
// service names. An outcome that is unknown is never tried again: the job may be running.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/SendControl.h"
#include "service/SendEnd.h"

struct TRetryPolicy {
    // How many times a send may be tried again; 0: never.
    int Retries = 0;
    // No retry begins later than this after the send's first attempt began; none: no bound.
    std::optional<std::chrono::milliseconds> MaxTime = {};
};

// The longest waits: a backoff's, and one a service names in Retry-After.
inline constexpr std::chrono::seconds kLongestBackoff{60};
inline constexpr std::chrono::seconds kLongestRetryAfter{300};

// The wait before retry number `retry` (1 for the first): 1 s, 2 s, 4 s …, each stretched or
// shrunk by up to half at random so that many clients refused at once do not come back at
// once; never more than kLongestBackoff. `random` lies in [0, 1).
std::chrono::milliseconds BackoffWait(int retry, double random);

// The wait that a Retry-After among `headers` (field lines as received) asks for: seconds, or an
// HTTP date, counted from `now`; a date already past asks for none. At most kLongestRetryAfter.
// None when no Retry-After is there or it reads as neither.
std::optional<std::chrono::milliseconds> RetryAfterWait(const std::vector<std::string>& headers,
                                                        std::chrono::system_clock::time_point now);

// What the retries wait with and read the time from: quorvane-send's own waits on the clocks and
// wakes at a cancel; tests hand in one that only records.
class IRetryClock {
  public:
    virtual ~IRetryClock() = default;
    virtual std::chrono::steady_clock::time_point Now() = 0;
    // The time of day, for a Retry-After date.
    virtual std::chrono::system_clock::time_point Today() = 0;
    // A number in [0, 1) for a backoff's jitter; any thread.
    virtual double Random() = 0;
    // Waits `wait`, or less when `control` is cancelled meanwhile: false then.
    virtual bool Wait(std::chrono::milliseconds wait, TSendControl& control) = 0;
};

// Runs `job` through RunSendToEnd and, as `policy` allows, again after a failure that may be
// retried, each time with `control` afresh. Returns the last attempt's end, with its details,
// Attempts set and Took counting every attempt and wait. A cancel during a wait ends the send
// at once, cancelled, with what the last attempt got to. Under -v (the control's trace) it
// tells each retry and why a failure is not retried. Raises nothing.
TSendEnd SendWithRetries(TSendControl& control, const TRetryPolicy& policy, IRetryClock& clock,
                         const TSendJob& job) noexcept;
// The same on the system's clocks.
TSendEnd SendWithRetries(TSendControl& control, const TRetryPolicy& policy,
                         const TSendJob& job) noexcept;

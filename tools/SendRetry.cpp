#include "SendRetry.h"

#include <curl/curl.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <string_view>

#include "common/AsciiText.h"
#include "common/IntegerText.h"
#include "common/SecondsText.h"
#include "common/TrimText.h"

namespace {

using std::chrono::milliseconds;

class TSystemRetryClock final : public IRetryClock {
  public:
    std::chrono::steady_clock::time_point Now() override {
        return std::chrono::steady_clock::now();
    }

    std::chrono::system_clock::time_point Today() override {
        return std::chrono::system_clock::now();
    }

    double Random() override {
        // One generator for each worker's thread: none waits for another's.
        thread_local std::mt19937_64 generator{std::random_device{}()};
        return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
    }

    bool Wait(milliseconds wait, TSendControl& control) override {
        std::mutex lock;
        std::condition_variable woken;
        // Declared before the guard, so that the guard is let go before the waker is taken back.
        const TWakerScope waker(&control, [&] {
            const std::lock_guard<std::mutex> guard(lock);
            woken.notify_all();
        });
        std::unique_lock<std::mutex> guard(lock);
        woken.wait_for(guard, wait, [&control] { return control.Cancelled(); });
        return !control.Cancelled();
    }
};

// The value of the first Retry-After among `headers`; none without one.
std::optional<std::string_view> RetryAfterValue(const std::vector<std::string>& headers) {
    for (const std::string& line : headers) {
        const std::string_view field(line);
        const auto colon = field.find(':');
        if (colon == std::string_view::npos) continue;
        if (SameTextAscii(TrimBlanks(field.substr(0, colon)), "Retry-After")) {
            return TrimBlanks(field.substr(colon + 1));
        }
    }
    return std::nullopt;
}

// The answers a service gives when it asks to be tried later.
bool AsksToBeTriedLater(const TSendEnd& end) {
    return end.HttpStatus == 503 || end.HttpStatus == 429;
}

// What becomes of one attempt's end: the wait before it is tried again, or none, and why.
struct TRetryChoice {
    std::optional<milliseconds> Wait = {};
    std::string Why = {};  // empty: nothing worth telling (an outcome, a cancel)
};

TRetryChoice ChooseRetry(const TSendEnd& end, int retriesDone, const TRetryPolicy& policy,
                         std::chrono::steady_clock::duration elapsed, IRetryClock& clock) {
    if (!end.Failure) return {};
    std::string because;
    switch (end.Delivery) {
        case TDelivery::Unknown:
            if (end.HttpStatus) {
                return {.Why =
                            "Not tried again: the service may have the request, as it left "
                            "before the " +
                            std::to_string(*end.HttpStatus) + " came back"};
            }
            return {.Why =
                        "Not tried again: the service may have the request, as it left and "
                        "no answer came"};
        case TDelivery::Answered:
            if (!AsksToBeTriedLater(end)) {
                return {.Why = "Not tried again: the service answered " +
                               std::to_string(end.HttpStatus.value_or(0))};
            }
            because = "the service answered " + std::to_string(*end.HttpStatus);
            break;
        case TDelivery::NotSent:
            // No exchange began: an input that could not be read, an address that is none. A
            // wait changes nothing there.
            if (end.Details.Address.empty()) {
                return {.Why = "Not tried again: it failed before any exchange began"};
            }
            because = "the request was not sent";
            break;
    }
    if (retriesDone >= policy.Retries) {
        return {.Why = "Not tried again: " + because + ", and --retry " +
                       std::to_string(policy.Retries) + " is used up"};
    }
    std::optional<milliseconds> wait;
    if (AsksToBeTriedLater(end)) wait = RetryAfterWait(end.Details.ResponseHeaders, clock.Today());
    const bool named = wait.has_value();
    if (!wait) wait = BackoffWait(retriesDone + 1, clock.Random());
    if (policy.MaxTime && elapsed + *wait > *policy.MaxTime) {
        return {.Why = "Not tried again: " + because + ", and waiting " + SecondsText(*wait, 1) +
                       " would pass --retry-max-time"};
    }
    return {.Wait = wait,
            .Why = "Trying again in " + SecondsText(*wait, 1) +
                   (named ? " as Retry-After asks" : "") + " (attempt " +
                   std::to_string(retriesDone + 2) + " of " + std::to_string(policy.Retries + 1) +
                   "): " + because};
}

}  // namespace

milliseconds BackoffWait(int retry, double random) {
    // Doubling stops at the longest wait, well before it could overflow.
    milliseconds base{1000};
    for (int i = 1; i < retry && base < kLongestBackoff; ++i) base *= 2;
    const double stretched =
        static_cast<double>(std::min<milliseconds>(base, kLongestBackoff).count()) *
        (0.5 + std::clamp(random, 0.0, 1.0));
    return std::min<milliseconds>(milliseconds(static_cast<milliseconds::rep>(stretched)),
                                  kLongestBackoff);
}

std::optional<milliseconds> RetryAfterWait(const std::vector<std::string>& headers,
                                           std::chrono::system_clock::time_point now) {
    const std::optional<std::string_view> value = RetryAfterValue(headers);
    if (!value || value->empty()) return std::nullopt;
    if (std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than any number holds still ask for a long wait.
        const uint64_t seconds =
            ParseDecimal(*value).value_or(static_cast<uint64_t>(kLongestRetryAfter.count()));
        return std::min<milliseconds>(
            std::chrono::seconds(std::min<uint64_t>(seconds, kLongestRetryAfter.count())),
            kLongestRetryAfter);
    }
    // libcurl reads the HTTP date in each of its three forms, whatever the locale.
    const std::string date(*value);
    const time_t at = curl_getdate(date.c_str(), nullptr);
    if (at == -1) return std::nullopt;
    const auto left = std::chrono::system_clock::from_time_t(at) - now;
    if (left <= left.zero()) return milliseconds{0};
    return std::min<milliseconds>(std::chrono::ceil<milliseconds>(left), kLongestRetryAfter);
}

TSendEnd SendWithRetries(TSendControl& control, const TRetryPolicy& policy,
                         const TSendJob& job) noexcept {
    // One serves every worker: it keeps no state of a send.
    static TSystemRetryClock clock;
    return SendWithRetries(control, policy, clock, job);
}

TSendEnd SendWithRetries(TSendControl& control, const TRetryPolicy& policy, IRetryClock& clock,
                         const TSendJob& job) noexcept {
    const auto started = clock.Now();
    TSendEnd end = RunSendToEnd(control, job);
    int retries = 0;
    for (;;) {
        const TRetryChoice choice = ChooseRetry(end, retries, policy, clock.Now() - started, clock);
        // Without --retry there is nothing to tell.
        if (policy.Retries > 0 && !choice.Why.empty() && control.Trace()) {
            control.Trace()->Trace(ISendTrace::TKind::Info, choice.Why);
        }
        if (!choice.Wait) break;
        if (!clock.Wait(*choice.Wait, control)) {
            // The person no longer waits for it: cancelled, with what the last attempt got to.
            end.Failure.reset();
            break;
        }
        ++retries;
        end = RunSendToEnd(control, job);
    }
    end.Attempts = retries + 1;
    if (retries > 0) end.Took = clock.Now() - started;
    return end;
}

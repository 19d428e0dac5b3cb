#include "service/SendEnd.h"

#include "common/ErrorText.h"
#include "common/Exceptions.h"

namespace {

// The end of a send that raised, inside the catch block: its error box text, or none for a
// cancel.
std::optional<std::string> CaughtFailure(const TSendControl& control) {
    try {
        throw;
    } catch (const EAbort&) {
        return std::nullopt;
    } catch (...) {
        if (control.Cancelled()) return std::nullopt;
        return CaughtErrorBoxText();
    }
}

// Decided by what the transport saw of the round that ended the send, never by the failure's
// words: the same error text can come before or after the request left.
TDelivery DeliveryOf(const TSendEnd& end) {
    if (end.Outcome) return TDelivery::Answered;
    const TSendDetails& details = end.Details;
    // A 407 that came back after the body left proves nothing: a plain http proxy may have
    // passed the request on before it asked to sign in, and a service may answer 407 itself. Only
    // a proxy that refuses the tunnel keeps the request from leaving, and libcurl keeps that
    // head to itself: it never comes here as a final status.
    constexpr int kProxyAuthentication = 407;
    if (details.FinalStatus && *details.FinalStatus != kProxyAuthentication) {
        return TDelivery::Answered;
    }
    return details.RequestBodyLeft ? TDelivery::Unknown : TDelivery::NotSent;
}

}  // namespace

std::string_view DeliveryName(TDelivery delivery) {
    switch (delivery) {
        case TDelivery::NotSent:
            return "not-sent";
        case TDelivery::Unknown:
            return "unknown";
        case TDelivery::Answered:
            return "answered";
    }
    return "unknown";
}

TSendEnd RunSendToEnd(TSendControl& control, const TSendJob& job) noexcept {
    control.Details() = TSendDetails();
    // The send's own time: a prompt that waits for the user does not count.
    const TSendTimeMark started = control.MarkTime();
    TSendEnd end;
    try {
        end.Outcome = job(control);
    } catch (...) {
        end.Failure = CaughtFailure(control);
    }
    end.Took = control.TimeSince(started);
    // Moved all the way: an answer's excerpt and headers need not be copied.
    end.Details = std::move(control.Details());
    end.Details.Took = end.Took;
    end.Delivery = DeliveryOf(end);
    end.HttpStatus = end.Details.FinalStatus;
    return end;
}

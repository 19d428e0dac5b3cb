/*
 * Sends texts through a service proxy built over an HTTP transport and turns an outcome into log
 * entries. A session sets up transport and proxy once and reuses them for its calls; CallTrigger
 * is a session of one call.
 */
#include "service/TriggerCall.h"

#include "common/Exceptions.h"
#include "service/HTTPRIO.h"
#include "service/IWebSrviTrg1.h"
#include "transport/HTTPReqResp.h"

TTriggerSession::TTriggerSession(const std::string& address, ICredentialsProvider* credentials,
                                 TSendControl* control, const TSendLimits& limits)
    : control_(control) {
    auto transport = std::make_unique<THTTPReqResp>(credentials, control);
    // The limits are set before the transport is moved into the THTTPRIO object; after that this
    // pointer is empty.
    transport->ConnectTimeout = limits.Connect;
    transport->TotalTimeout = limits.Total;
    transport->ResponseBudget = limits.Responses;
    transport->Connection = limits.Connection;
    auto rio = std::make_shared<THTTPRIO>(nullptr, std::move(transport));
    service_ = GetTriggerService(false, address, rio);
}

std::size_t RunResponseBudgetBytes() {
    constexpr std::size_t kToSpare = std::size_t{16} * 1024 * 1024;
    return THTTPReqResp::kMaxResponseBytes + kToSpare;
}

TriggerOutcome TTriggerSession::Call(std::u16string_view text) {
    TriggerOutcome outcome;
    try {
        outcome.Result = service_->ExecuteTrigger(text, outcome.ErrorText);
    } catch (const ERemotableException& fault) {
        // The parts of the fault are copied to the control as narrow text, then the same exception
        // is passed on. Other exceptions leave no fault details here.
        if (control_) {
            control_->Details().Fault =
                TFaultDetails{WideToNarrow(fault.FaultCode()), WideToNarrow(fault.FaultActor()),
                              WideToNarrow(fault.FaultDetail())};
        }
        throw;
    }
    return outcome;
}

TriggerOutcome CallTrigger(const std::string& address, std::u16string_view text,
                           ICredentialsProvider* credentials, TSendControl* control,
                           const TSendLimits& limits) {
    return TTriggerSession(address, credentials, control, limits).Call(text);
}

// Takes the outcome by value so that the error text can be moved: a result of -3 gives "Error: -3"
// and then that text, while for 0 the text is dropped.
std::vector<WideString> TriggerLogEntries(TriggerOutcome outcome) {
    std::vector<WideString> entries;
    if (outcome.Result == 0) {
        entries.emplace_back(u"OK");
        return entries;
    }
    // One by one: a braced list would copy an error text of perhaps many megabytes twice.
    entries.reserve(2);
    entries.push_back(NarrowToWide("Error: " + std::to_string(outcome.Result)));
    entries.push_back(std::move(outcome.ErrorText));
    return entries;
}

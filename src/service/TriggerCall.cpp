#include "service/TriggerCall.h"

#include "common/Exceptions.h"
#include "service/HTTPRIO.h"
#include "service/IWebSrviTrg1.h"
#include "transport/HTTPReqResp.h"

TriggerOutcome CallTrigger(const std::string& address, std::u16string_view text,
                           ICredentialsProvider* credentials, TSendControl* control,
                           const TSendLimits& limits) {
    TriggerOutcome outcome;
    auto transport = std::make_unique<THTTPReqResp>(credentials, control);
    transport->ConnectTimeout = limits.Connect;
    transport->TotalTimeout = limits.Total;
    auto rio = std::make_shared<THTTPRIO>(nullptr, std::move(transport));
    const std::shared_ptr<IWebSrviTrg> service = GetTriggerService(false, address, rio);
    try {
        outcome.Result = service->ExecuteTrigger(text, outcome.ErrorText);
    } catch (const ERemotableException& fault) {
        if (control) {
            control->Details().Fault =
                TFaultDetails{WideToNarrow(fault.FaultCode()), WideToNarrow(fault.FaultActor()),
                              WideToNarrow(fault.FaultDetail())};
        }
        throw;
    }
    return outcome;
}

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

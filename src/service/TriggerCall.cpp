#include "service/TriggerCall.h"

#include "service/HTTPRIO.h"
#include "service/IWebSrviTrg1.h"
#include "transport/HTTPReqResp.h"

TriggerOutcome CallTrigger(const std::string& address, std::u16string_view text,
                           ICredentialsProvider* credentials, TSendControl* control) {
    TriggerOutcome outcome;
    auto rio =
        std::make_shared<THTTPRIO>(nullptr, std::make_unique<THTTPReqResp>(credentials, control));
    const std::shared_ptr<IWebSrviTrg> service = GetTriggerService(false, address, rio);
    outcome.Result = service->ExecuteTrigger(text, outcome.ErrorText);
    return outcome;
}

std::vector<WideString> TriggerLogEntries(const TriggerOutcome& outcome) {
    if (outcome.Result == 0) return {u"OK"};
    return {NarrowToWide("Error: " + std::to_string(outcome.Result)), outcome.ErrorText};
}

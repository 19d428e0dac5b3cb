/*
 * Sends a text to the trigger service at an address and words the outcome as log entries.
 */
#include "app/TriggerCall.h"

#include "service/IWebSrviTrg1.h"

TriggerOutcome CallTrigger(const std::string& address, std::u16string_view text) {
    TriggerOutcome outcome;
    const std::shared_ptr<IWebSrviTrg> service = GetTriggerService(false, address, nullptr);
    outcome.Result = service->ExecuteTrigger(text, outcome.ErrorText);
    return outcome;
}

// Result 0 leaves ErrorText out; 5 gives "Error: 5", then ErrorText as a second entry, even when
// empty.
std::vector<WideString> TriggerLogEntries(const TriggerOutcome& outcome) {
    if (outcome.Result == 0) return {u"OK"};
    return {NarrowToWide("Error: " + std::to_string(outcome.Result)), outcome.ErrorText};
}

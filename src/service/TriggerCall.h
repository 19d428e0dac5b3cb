// The send routine without its window: calls of ExecuteTrigger on a proxy, and the entries that
// an outcome adds to the result log. The window and quorvane-send share it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/Credentials.h"
#include "common/SendControl.h"
#include "text/WideText.h"
#include "transport/ConnectionOptions.h"
#include "transport/ResponseBudget.h"

struct TriggerOutcome {
    int32_t Result = 0;
    WideString ErrorText;
};

// How long a send may take, and the memory its answer shares with others; a send that runs out
// of time fails like any broken connection. The window keeps the defaults; quorvane-send lets
// a script choose the times.
struct TSendLimits {
    // Connecting, the TLS handshake included.
    std::chrono::milliseconds Connect{60000};
    // The whole exchange, connecting included.
    std::chrono::milliseconds Total{600000};
    // Shared by sends that run at the same time (not owned); nullptr for a send on its own.
    TResponseBudget* Responses = nullptr;
    // How the connection is made: the proxy, what TLS trusts, the client certificate offered.
    TConnectionOptions Connection = {};
};

// The budget for the answers the sends of one run hold at once: the largest answer a send
// accepts, and some room to spare so that small answers go on beside one of that size.
std::size_t RunResponseBudgetBytes();

class IWebSrviTrg;

// A proxy for `address` (used unchanged) kept for several calls, one after the other: its
// transport keeps the connection between them while the service allows it, so that a batch of
// texts pays for connecting once. `credentials` answers a demand for them (nullptr: the demand
// fails the call); `control` hears each call's progress and may cancel it (EAbort); it stays
// the same for every call. Raises what making the proxy raised, such as for an invalid address.
class TTriggerSession {
  public:
    TTriggerSession(const std::string& address, ICredentialsProvider* credentials = nullptr,
                    TSendControl* control = nullptr, const TSendLimits& limits = {});

    // Calls ExecuteTrigger with `text`; raises whatever the call raised. A failed call closes the
    // connection: the next one connects anew.
    TriggerOutcome Call(std::u16string_view text);

  private:
    TSendControl* control_;
    std::shared_ptr<IWebSrviTrg> service_;
};

// Makes a proxy for `address` (used unchanged), calls ExecuteTrigger with `text` and releases
// the proxy. `credentials` answers a demand for them (nullptr: the demand fails the send);
// `control` hears the exchange's progress and may cancel it (EAbort). Raises whatever the call
// raised.
TriggerOutcome CallTrigger(const std::string& address, std::u16string_view text,
                           ICredentialsProvider* credentials = nullptr,
                           TSendControl* control = nullptr, const TSendLimits& limits = {});

// "OK" for a result of 0; otherwise "Error: <result>" and then the error text, also when empty.
std::vector<WideString> TriggerLogEntries(TriggerOutcome outcome);

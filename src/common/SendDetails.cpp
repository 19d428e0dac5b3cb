#include "common/SendDetails.h"

std::string_view PhaseName(TExchangePhase phase) {
    switch (phase) {
        case TExchangePhase::Resolving:
            return "resolving";
        case TExchangePhase::Connecting:
            return "connecting";
        case TExchangePhase::TlsHandshake:
            return "TLS handshake";
        case TExchangePhase::Sending:
            return "sending";
        case TExchangePhase::Waiting:
            return "waiting";
        case TExchangePhase::Receiving:
            return "receiving";
    }
    return "connecting";
}

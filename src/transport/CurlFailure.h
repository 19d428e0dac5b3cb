// What a failed libcurl transfer tells about itself, in the terms of the send's details: the
// code's name, how far the exchange had got, and the certificate check's verdict.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "common/SendDetails.h"

// "CURLE_COULDNT_CONNECT"; "CURLcode N" for a code this libcurl does not name.
std::string CurlCodeName(int code);

// The marks a transfer leaves on its way: libcurl's times (zero: not reached) and what went out
// and came back.
struct TPhaseClues {
    curl_off_t NameLookup = 0;
    curl_off_t Connect = 0;
    curl_off_t AppConnect = 0;
    curl_off_t PreTransfer = 0;
    bool Tls = false;
    uint64_t Sent = 0;
    uint64_t ToSend = 0;
    bool HeadCame = false;
};

// The marks of the transfer on `curl`, apart from what only the caller knows.
TPhaseClues PhaseCluesOf(CURL* curl);

// Where the exchange stood when it failed with `code`. The codes that name their step decide;
// otherwise the last step reached does.
TSendPhase FailedPhase(CURLcode code, const TPhaseClues& clues);

// libcurl's text as it may be shown: a password in an address it quotes (a proxy it could not
// parse, say) masked as "user:****@", whether the address parses or not. Every other byte stays.
std::string CurlTextWithoutPasswords(std::string_view text);

// Why the peer's certificate was refused, or empty when `code` is no such refusal.
std::string TlsVerdict(CURL* curl, CURLcode code, std::string_view curlText);

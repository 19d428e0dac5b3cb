/*
 * Turns libcurl's result code, timings and text into what a failed send reports. A caller takes
 * the marks with PhaseCluesOf before the handle is reset or runs another transfer, fills in Tls,
 * ToSend and HeadCame itself, and passes them with the code to FailedPhase. The code's name, the
 * certificate verdict and the masking of passwords do not depend on that path. No state is kept
 * between calls; the one shared table is constant and checked at compile time.
 */
#include "transport/CurlFailure.h"

#include <openssl/x509.h>

#include <algorithm>
#include <iterator>

namespace {

struct TCodeName {
    CURLcode Code;
    const char* Name;
};

// Every code of the libcurl this is built against, written by name so that the compiler checks
// each one.
#define QUORVANE_CURL_CODE(code) \
    { code, #code }
// An entry's index must equal its code, so the retired OBSOLETE entries hold their places:
// CURLE_COULDNT_CONNECT is 7 and stands at index 7.
constexpr TCodeName kCodeNames[] = {
    QUORVANE_CURL_CODE(CURLE_OK),
    QUORVANE_CURL_CODE(CURLE_UNSUPPORTED_PROTOCOL),
    QUORVANE_CURL_CODE(CURLE_FAILED_INIT),
    QUORVANE_CURL_CODE(CURLE_URL_MALFORMAT),
    QUORVANE_CURL_CODE(CURLE_NOT_BUILT_IN),
    QUORVANE_CURL_CODE(CURLE_COULDNT_RESOLVE_PROXY),
    QUORVANE_CURL_CODE(CURLE_COULDNT_RESOLVE_HOST),
    QUORVANE_CURL_CODE(CURLE_COULDNT_CONNECT),
    QUORVANE_CURL_CODE(CURLE_WEIRD_SERVER_REPLY),
    QUORVANE_CURL_CODE(CURLE_REMOTE_ACCESS_DENIED),
    QUORVANE_CURL_CODE(CURLE_FTP_ACCEPT_FAILED),
    QUORVANE_CURL_CODE(CURLE_FTP_WEIRD_PASS_REPLY),
    QUORVANE_CURL_CODE(CURLE_FTP_ACCEPT_TIMEOUT),
    QUORVANE_CURL_CODE(CURLE_FTP_WEIRD_PASV_REPLY),
    QUORVANE_CURL_CODE(CURLE_FTP_WEIRD_227_FORMAT),
    QUORVANE_CURL_CODE(CURLE_FTP_CANT_GET_HOST),
    QUORVANE_CURL_CODE(CURLE_HTTP2),
    QUORVANE_CURL_CODE(CURLE_FTP_COULDNT_SET_TYPE),
    QUORVANE_CURL_CODE(CURLE_PARTIAL_FILE),
    QUORVANE_CURL_CODE(CURLE_FTP_COULDNT_RETR_FILE),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE20),
    QUORVANE_CURL_CODE(CURLE_QUOTE_ERROR),
    QUORVANE_CURL_CODE(CURLE_HTTP_RETURNED_ERROR),
    QUORVANE_CURL_CODE(CURLE_WRITE_ERROR),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE24),
    QUORVANE_CURL_CODE(CURLE_UPLOAD_FAILED),
    QUORVANE_CURL_CODE(CURLE_READ_ERROR),
    QUORVANE_CURL_CODE(CURLE_OUT_OF_MEMORY),
    QUORVANE_CURL_CODE(CURLE_OPERATION_TIMEDOUT),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE29),
    QUORVANE_CURL_CODE(CURLE_FTP_PORT_FAILED),
    QUORVANE_CURL_CODE(CURLE_FTP_COULDNT_USE_REST),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE32),
    QUORVANE_CURL_CODE(CURLE_RANGE_ERROR),
    QUORVANE_CURL_CODE(CURLE_HTTP_POST_ERROR),
    QUORVANE_CURL_CODE(CURLE_SSL_CONNECT_ERROR),
    QUORVANE_CURL_CODE(CURLE_BAD_DOWNLOAD_RESUME),
    QUORVANE_CURL_CODE(CURLE_FILE_COULDNT_READ_FILE),
    QUORVANE_CURL_CODE(CURLE_LDAP_CANNOT_BIND),
    QUORVANE_CURL_CODE(CURLE_LDAP_SEARCH_FAILED),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE40),
    QUORVANE_CURL_CODE(CURLE_FUNCTION_NOT_FOUND),
    QUORVANE_CURL_CODE(CURLE_ABORTED_BY_CALLBACK),
    QUORVANE_CURL_CODE(CURLE_BAD_FUNCTION_ARGUMENT),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE44),
    QUORVANE_CURL_CODE(CURLE_INTERFACE_FAILED),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE46),
    QUORVANE_CURL_CODE(CURLE_TOO_MANY_REDIRECTS),
    QUORVANE_CURL_CODE(CURLE_UNKNOWN_OPTION),
    QUORVANE_CURL_CODE(CURLE_SETOPT_OPTION_SYNTAX),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE50),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE51),
    QUORVANE_CURL_CODE(CURLE_GOT_NOTHING),
    QUORVANE_CURL_CODE(CURLE_SSL_ENGINE_NOTFOUND),
    QUORVANE_CURL_CODE(CURLE_SSL_ENGINE_SETFAILED),
    QUORVANE_CURL_CODE(CURLE_SEND_ERROR),
    QUORVANE_CURL_CODE(CURLE_RECV_ERROR),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE57),
    QUORVANE_CURL_CODE(CURLE_SSL_CERTPROBLEM),
    QUORVANE_CURL_CODE(CURLE_SSL_CIPHER),
    QUORVANE_CURL_CODE(CURLE_PEER_FAILED_VERIFICATION),
    QUORVANE_CURL_CODE(CURLE_BAD_CONTENT_ENCODING),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE62),
    QUORVANE_CURL_CODE(CURLE_FILESIZE_EXCEEDED),
    QUORVANE_CURL_CODE(CURLE_USE_SSL_FAILED),
    QUORVANE_CURL_CODE(CURLE_SEND_FAIL_REWIND),
    QUORVANE_CURL_CODE(CURLE_SSL_ENGINE_INITFAILED),
    QUORVANE_CURL_CODE(CURLE_LOGIN_DENIED),
    QUORVANE_CURL_CODE(CURLE_TFTP_NOTFOUND),
    QUORVANE_CURL_CODE(CURLE_TFTP_PERM),
    QUORVANE_CURL_CODE(CURLE_REMOTE_DISK_FULL),
    QUORVANE_CURL_CODE(CURLE_TFTP_ILLEGAL),
    QUORVANE_CURL_CODE(CURLE_TFTP_UNKNOWNID),
    QUORVANE_CURL_CODE(CURLE_REMOTE_FILE_EXISTS),
    QUORVANE_CURL_CODE(CURLE_TFTP_NOSUCHUSER),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE75),
    QUORVANE_CURL_CODE(CURLE_OBSOLETE76),
    QUORVANE_CURL_CODE(CURLE_SSL_CACERT_BADFILE),
    QUORVANE_CURL_CODE(CURLE_REMOTE_FILE_NOT_FOUND),
    QUORVANE_CURL_CODE(CURLE_SSH),
    QUORVANE_CURL_CODE(CURLE_SSL_SHUTDOWN_FAILED),
    QUORVANE_CURL_CODE(CURLE_AGAIN),
    QUORVANE_CURL_CODE(CURLE_SSL_CRL_BADFILE),
    QUORVANE_CURL_CODE(CURLE_SSL_ISSUER_ERROR),
    QUORVANE_CURL_CODE(CURLE_FTP_PRET_FAILED),
    QUORVANE_CURL_CODE(CURLE_RTSP_CSEQ_ERROR),
    QUORVANE_CURL_CODE(CURLE_RTSP_SESSION_ERROR),
    QUORVANE_CURL_CODE(CURLE_FTP_BAD_FILE_LIST),
    QUORVANE_CURL_CODE(CURLE_CHUNK_FAILED),
    QUORVANE_CURL_CODE(CURLE_NO_CONNECTION_AVAILABLE),
    QUORVANE_CURL_CODE(CURLE_SSL_PINNEDPUBKEYNOTMATCH),
    QUORVANE_CURL_CODE(CURLE_SSL_INVALIDCERTSTATUS),
    QUORVANE_CURL_CODE(CURLE_HTTP2_STREAM),
    QUORVANE_CURL_CODE(CURLE_RECURSIVE_API_CALL),
    QUORVANE_CURL_CODE(CURLE_AUTH_ERROR),
    QUORVANE_CURL_CODE(CURLE_HTTP3),
    QUORVANE_CURL_CODE(CURLE_QUIC_CONNECT_ERROR),
    QUORVANE_CURL_CODE(CURLE_PROXY),
    QUORVANE_CURL_CODE(CURLE_SSL_CLIENTCERT),
    QUORVANE_CURL_CODE(CURLE_UNRECOVERABLE_POLL),
};
#undef QUORVANE_CURL_CODE

// Evaluated at compile time: a swapped, doubled or skipped entry breaks the build instead of
// giving wrong names at run time.
constexpr bool InCodeOrder() {
    for (std::size_t i = 0; i < std::size(kCodeNames); ++i) {
        if (static_cast<std::size_t>(kCodeNames[i].Code) != i) return false;
    }
    return true;
}
static_assert(InCodeOrder(), "the names are looked up by code");
// InCodeOrder cannot notice entries missing at the end; the size can, and it stops the build when
// a newer libcurl adds a code.
static_assert(std::size(kCodeNames) == CURL_LAST, "every code has its name");

// These codes place the failure in the handshake whatever the timings say. A connection dropped
// during the handshake may give CURLE_RECV_ERROR instead, which FailedPhase has to place by its
// AppConnect mark.
bool IsTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

// Unlike isalnum, this does not depend on the locale and is defined for negative char values,
// which libcurl's text may hold.
bool IsSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

// Whether the quote at `at` closes the address it opened: libcurl follows its quoted address with
// the end of the text, a blank or punctuation. Any other quote is the address's own, in its
// password perhaps.
bool ClosesQuotedAddress(std::string_view text, std::size_t at) {
    if (at + 1 == text.size()) return true;
    const char next = text[at + 1];
    return next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == ':' ||
           next == ',' || next == ';' || next == '.' || next == ')';
}

// Where the address whose "://" lies at `mark` ends: at its closing quote when a quote opened it,
// else at the next blank.
std::size_t AddressEnd(std::string_view text, std::size_t start, std::size_t mark) {
    // An address at the very start of the text has no character before it and counts as unquoted.
    const char opening = start > 0 ? text[start - 1] : '\0';
    if (opening != '\'' && opening != '"') {
        // Without a blank the search gives npos, which min turns into the end of the text.
        return std::min(text.find_first_of(" \t\r\n", mark), text.size());
    }
    for (std::size_t at = text.find(opening, mark); at != std::string_view::npos;
         at = text.find(opening, at + 1)) {
        if (ClosesQuotedAddress(text, at)) return at;
    }
    // No quote closes it, as in a text cut short: the whole rest counts as the address, so that a
    // password in it still reaches the masking.
    return text.size();
}

}  // namespace

std::string CurlTextWithoutPasswords(std::string_view text) {
    std::string shown;
    // Bytes before this index are already in the result, as they were or masked.
    std::size_t copied = 0;
    for (std::size_t mark = text.find("://"); mark != std::string_view::npos;
         mark = text.find("://", mark)) {
        // Walks back over the scheme, but not past what was copied, or those bytes would appear
        // twice.
        std::size_t start = mark;
        while (start > copied && IsSchemeCharacter(text[start - 1])) --start;
        if (start == mark) {
            // Only the search moves on; copied stays, so these bytes go out unchanged with a later
            // append.
            mark += 3;
            continue;
        }
        const std::size_t end = AddressEnd(text, start, mark);
        shown.append(text.substr(copied, start - copied));
        shown += AddressWithoutPassword(text.substr(start, end - start));
        copied = end;
        // The end lies past the mark, so the loop advances, and a second "://" within the same
        // address is not handled again.
        mark = end;
    }
    shown.append(text.substr(copied));
    return shown;
}

std::string CurlCodeName(int code) {
    // The libcurl loaded at run time may be newer than the headers and give a code past the table;
    // 500 becomes "CURLcode 500".
    if (code >= 0 && static_cast<std::size_t>(code) < std::size(kCodeNames)) {
        return kCodeNames[static_cast<std::size_t>(code)].Name;
    }
    return "CURLcode " + std::to_string(code);
}

// Results of the getinfo calls are not checked: a value libcurl does not fill in stays zero and
// reads as a step not reached.
TPhaseClues PhaseCluesOf(CURL* curl) {
    TPhaseClues clues;
    curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &clues.NameLookup);
    curl_easy_getinfo(curl, CURLINFO_CONNECT_TIME_T, &clues.Connect);
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &clues.AppConnect);
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &clues.PreTransfer);
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    // A negative count would become a huge unsigned number and make the request look fully sent.
    clues.Sent = static_cast<uint64_t>(std::max<curl_off_t>(uploaded, 0));
    return clues;
}

// The order of the tests matters: codes that name a step first, then the response head, then the
// times from the earliest step to the latest.
TSendPhase FailedPhase(CURLcode code, const TPhaseClues& clues) {
    if (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY) {
        return TSendPhase::Resolving;
    }
    if (code == CURLE_COULDNT_CONNECT) return TSendPhase::Connecting;
    if (IsTlsFailure(code)) return TSendPhase::TlsHandshake;
    // Must precede the byte count: a server may answer before the whole body has gone out, and
    // Sent below ToSend would then give Sending.
    if (clues.HeadCame) return TSendPhase::Receiving;
    if (clues.Connect == 0) {
        // With NameLookup 1200 and Connect 0 the name was found but no connection came up, so the
        // answer is Connecting.
        return clues.NameLookup == 0 ? TSendPhase::Resolving : TSendPhase::Connecting;
    }
    // Without TLS, AppConnect stays zero for good, so the time counts only when Tls is set.
    if (clues.Tls && clues.AppConnect == 0) return TSendPhase::TlsHandshake;
    if (clues.PreTransfer == 0) return TSendPhase::Connecting;
    // With 5000 bytes to send, 3000 sent gives Sending and 5000 gives Waiting. If the caller
    // leaves ToSend at zero, the answer is Waiting.
    return clues.Sent < clues.ToSend ? TSendPhase::Sending : TSendPhase::Waiting;
}

std::string TlsVerdict(CURL* curl, CURLcode code, std::string_view curlText) {
    if (code != CURLE_PEER_FAILED_VERIFICATION) return {};
    // Starts as OK, so that a result libcurl does not supply falls back to its text below. That
    // text is returned as it was passed in, with no masking here.
    long result = X509_V_OK;
    curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &result);
    // libcurl checks the host name itself and marks its refusal with a bare "not ok" (1, which
    // OpenSSL calls unspecified); its own text says what did not match.
    if (result == X509_V_OK || result == X509_V_ERR_UNSPECIFIED) return std::string(curlText);
    // Here the chain itself was refused, and OpenSSL's wording names the reason, such as
    // "certificate has expired" for result 10.
    return X509_verify_cert_error_string(result);
}

// The SOAP side of quorvane-mock-service, kept apart from the HTTP serving so that it can be
// tested without a socket: reading AInputText from a request, writing the answer envelopes, and
// the one-line log of a request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the mock answers to every well-formed request.
struct MockAnswer {
    int32_t Result = 0;
    std::string ErrorText;             // UTF-8
    std::optional<std::string> Fault;  // a fault with this faultstring instead of a result
};

// AInputText of a SOAP 1.1 request, or the reason the request is no such envelope.
struct RequestReading {
    std::optional<std::string> InputText;  // UTF-8
    std::string Problem;                   // set when InputText is not
};

// Parses the body without touching the network and refuses any document type declaration:
// Envelope in the SOAP 1.1 envelope namespace, its Body in the same namespace, the first element
// child of Body as the operation and its child AInputText. A CR in the text stays a CR, as it
// was sent, where a parser alone would have turned CR LF into LF. A text of any size is read
// whole; a parse that met any error is refused, with the parser's first error (its control
// characters escaped), and nothing of libxml2's goes to standard error. Nothing but the text is
// kept while parsing, so that markup costs no memory beyond the parser's own; elements nested
// deeper than kMaxXmlDepth, more markup than kMaxRequestMarkup and a start tag longer than 64 KiB
// are refused.
RequestReading ReadInputText(std::string_view body);

// Elements, attributes and namespace declarations that a request may hold together: an
// ExecuteTrigger call needs a dozen, and one with a long header a few hundred.
inline constexpr size_t kMaxRequestMarkup = 10'000;

// The RPC answer of ExecuteTrigger with `result` and `errorText` (UTF-8).
std::string ResponseEnvelope(int32_t result, std::string_view errorText);

// A fault envelope with the given fault code (e.g. "SOAP-ENV:Server") and fault string.
std::string FaultEnvelope(std::string_view faultCode, std::string_view faultString);

// The reply to one request body: status, body, and what the log line says about the request.
struct MockReply {
    int Status = 200;
    std::string Body;
    std::string LogText;
};
MockReply AnswerRequest(std::string_view body, const MockAnswer& answer);

// Element content in XML: "&", "<", ">" as entities and CR as a character reference, so that a CR
// survives the parser's line-end normalisation.
std::string EscapeXmlText(std::string_view text);

// Describes the first thing in `text` that a UTF-8 XML 1.0 document cannot carry (a malformed
// UTF-8 sequence, a control character other than tab, LF and CR, U+FFFE or U+FFFF); nullopt
// when there is none.
std::optional<std::string> FirstUnfitForXml(std::string_view text);

// The received text for a log line, quoted so that one request stays one line: backslash and
// quote are escaped, and so are CR, LF and tab (\r \n \t), other ASCII controls and malformed
// bytes (\xNN), and the C1 controls, U+2028 and U+2029 (\u{NN}). After `limit` bytes of the
// text (never splitting a character) the rest is left out and the closing quote is followed by
// " (cut, N more bytes; M characters in all)", a malformed byte counting as one character.
inline constexpr size_t kLogTextLimit = 4096;
std::string LogQuotedText(std::string_view text, size_t limit = kLogTextLimit);

// "<time> <size> bytes <what>" where time is ISO 8601 UTC with milliseconds.
std::string LogLine(std::string_view isoTime, size_t requestSize, std::string_view what);
std::string IsoTimeNow();

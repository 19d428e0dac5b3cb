// Whole sends against quorvane-mock-service, as a table that every front end runs: quorvane-send
// here, the window in its own runner. Each case says how the mock answers, what is sent, and what
// the user sees: the entries the result log gains, or the error box text.
#pragma once

#include <string>
#include <vector>

struct TriggerCase {
    std::string Name;
    // Options of quorvane-mock-service; unused when the service is unreachable.
    std::vector<std::string> MockOptions;
    // Send to a loopback port where nothing listens instead of to the mock.
    bool Unreachable = false;
    // The text to send, UTF-8.
    std::string Text;
    // The entries appended to the result log (quorvane-send prints each followed by "\n").
    std::vector<std::string> ExpectedEntries;
    // The error box text; empty when no box is expected. With ErrorIsPattern it is an ECMAScript
    // regular expression for the whole text, in which "{address}" stands for the address used.
    std::string ExpectedError;
    bool ErrorIsPattern = false;
    // quorvane-send's exit status: 0 result 0, 1 another result, 2 the send failed.
    int ExpectedExit = 0;
    // What the mock's log line says about the request (after "<size> bytes "); empty: no request
    // is expected to reach it.
    std::string ExpectedReceived;
};

inline const std::vector<TriggerCase>& TriggerCases() {
    static const std::vector<TriggerCase> cases = {
        {"result 0 logs OK",
         {},
         false,
         "Hello, trigger",
         {"OK"},
         "",
         false,
         0,
         R"(text="Hello, trigger")"},
        {"empty text", {}, false, "", {"OK"}, "", false, 0, R"(text="")"},
        {"a slow service is waited for",
         {"--delay-ms", "300"},
         false,
         "slow",
         {"OK"},
         "",
         false,
         0,
         R"(text="slow")"},
        {"line breaks, tab, quote and emoji reach the service as sent",
         {},
         false,
         "a\r\nb\t\xF0\x9F\x98\x80 \"q\"\n",
         {"OK"},
         "",
         false,
         0,
         R"(text="a\r\nb\t)"
         "\xF0\x9F\x98\x80"
         R"( \"q\"\n")"},
        {"error result with non-ASCII text and emoji",
         {"--result", "7", "--error-text",
          "\xC3\x9C"
          "berlauf \xE2\x80\x93 \xF0\x9F\x98\x80"},
         false,
         "x",
         {"Error: 7",
          "\xC3\x9C"
          "berlauf \xE2\x80\x93 \xF0\x9F\x98\x80"},
         "",
         false,
         1,
         R"(text="x")"},
        {"lowest result and an empty error text",
         {"--result", "-2147483648"},
         false,
         "x",
         {"Error: -2147483648", ""},
         "",
         false,
         1,
         R"(text="x")"},
        {"error text with line breaks and markup stays unchanged",
         {"--result", "1", "--error-text", "a\r\nb & <c>\n"},
         false,
         "x",
         {"Error: 1", "a\r\nb & <c>\n"},
         "",
         false,
         1,
         R"(text="x")"},
        {"fault ending in a letter gets a full stop",
         {"--fault", "Trigger rejected the input"},
         false,
         "x",
         {},
         "Trigger rejected the input.",
         false,
         2,
         R"(text="x")"},
        {"fault ending in ! gets none",
         {"--fault", "Stopped!"},
         false,
         "x",
         {},
         "Stopped!",
         false,
         2,
         R"(text="x")"},
        {"fault ending beyond ASCII gets a full stop",
         {"--fault",
          "Fehler: Gr\xC3\xB6\xC3\x9F"
          "e \xC3\xA4"},
         false,
         "x",
         {},
         "Fehler: Gr\xC3\xB6\xC3\x9F"
         "e \xC3\xA4.",
         false,
         2,
         R"(text="x")"},
        {"refused connection",
         {},
         true,
         "x",
         {},
         R"([\s\S]+ - URL:{address} - SOAPAction:WEBSRVISERTRG#ExecuteTrigger\.)",
         true,
         2,
         ""},
    };
    return cases;
}

// Whole sends against quorvane-mock-service, as a table that every front end runs: quorvane-send
// here, the window in its own runner. Each case says how the mock answers, what is sent, and what
// the user sees: the entries the result log gains, or the error box text.
#pragma once

#include <string>
#include <vector>

// Rows name only what differs from the defaults, which every member has so that no row must
// spell out the rest.
struct TriggerCase {
    std::string Name{};
    // Options of quorvane-mock-service; unused when the service is unreachable.
    std::vector<std::string> MockOptions{};
    // Send to a loopback port where nothing listens instead of to the mock.
    bool Unreachable = false;
    // The text to send, UTF-8.
    std::string Text{};
    // The entries appended to the result log (quorvane-send prints each followed by "\n").
    std::vector<std::string> ExpectedEntries{};
    // The error box text; empty when no box is expected. With ErrorIsPattern it is an ECMAScript
    // regular expression for the whole text, in which "{address}" stands for the address used.
    std::string ExpectedError{};
    bool ErrorIsPattern = false;
    // quorvane-send's exit status: 0 result 0, 1 another result, 2 the send failed.
    int ExpectedExit = 0;
    // What the mock's log line says about the request (after "<size> bytes "); empty: no request
    // is expected to reach it.
    std::string ExpectedReceived{};
};

inline const std::vector<TriggerCase>& TriggerCases() {
    static const std::vector<TriggerCase> cases = {
        {.Name = "result 0 logs OK",
         .Text = "Hello, trigger",
         .ExpectedEntries = {"OK"},
         .ExpectedReceived = R"(text="Hello, trigger")"},
        {.Name = "empty text",
         .Text = "",
         .ExpectedEntries = {"OK"},
         .ExpectedReceived = R"(text="")"},
        {.Name = "a slow service is waited for",
         .MockOptions = {"--delay-ms", "300"},
         .Text = "slow",
         .ExpectedEntries = {"OK"},
         .ExpectedReceived = R"(text="slow")"},
        {.Name = "line breaks, tab, quote and emoji reach the service as sent",
         .Text = "a\r\nb\t\xF0\x9F\x98\x80 \"q\"\n",
         .ExpectedEntries = {"OK"},
         .ExpectedReceived = R"(text="a\r\nb\t)"
                             "\xF0\x9F\x98\x80"
                             R"( \"q\"\n")"},
        {.Name = "error result with non-ASCII text and emoji",
         .MockOptions = {"--result", "7", "--error-text",
                         "\xC3\x9C"
                         "berlauf \xE2\x80\x93 \xF0\x9F\x98\x80"},
         .Text = "x",
         .ExpectedEntries = {"Error: 7",
                             "\xC3\x9C"
                             "berlauf \xE2\x80\x93 \xF0\x9F\x98\x80"},
         .ExpectedExit = 1,
         .ExpectedReceived = R"(text="x")"},
        {.Name = "lowest result and an empty error text",
         .MockOptions = {"--result", "-2147483648"},
         .Text = "x",
         .ExpectedEntries = {"Error: -2147483648", ""},
         .ExpectedExit = 1,
         .ExpectedReceived = R"(text="x")"},
        {.Name = "error text with line breaks and markup stays unchanged",
         .MockOptions = {"--result", "1", "--error-text", "a\r\nb & <c>\n"},
         .Text = "x",
         .ExpectedEntries = {"Error: 1", "a\r\nb & <c>\n"},
         .ExpectedExit = 1,
         .ExpectedReceived = R"(text="x")"},
        {.Name = "fault ending in a letter gets a full stop",
         .MockOptions = {"--fault", "Trigger rejected the input"},
         .Text = "x",
         .ExpectedError = "Trigger rejected the input.",
         .ExpectedExit = 2,
         .ExpectedReceived = R"(text="x")"},
        {.Name = "fault ending in ! gets none",
         .MockOptions = {"--fault", "Stopped!"},
         .Text = "x",
         .ExpectedError = "Stopped!",
         .ExpectedExit = 2,
         .ExpectedReceived = R"(text="x")"},
        {.Name = "fault ending beyond ASCII gets a full stop",
         .MockOptions = {"--fault",
                         "Fehler: Gr\xC3\xB6\xC3\x9F"
                         "e \xC3\xA4"},
         .Text = "x",
         .ExpectedError = "Fehler: Gr\xC3\xB6\xC3\x9F"
                          "e \xC3\xA4.",
         .ExpectedExit = 2,
         .ExpectedReceived = R"(text="x")"},
        {.Name = "refused connection",
         .Unreachable = true,
         .Text = "x",
         .ExpectedError = R"([\s\S]+ - URL:{address} - SOAPAction:WEBSRVISERTRG#ExecuteTrigger\.)",
         .ErrorIsPattern = true,
         .ExpectedExit = 2},
    };
    return cases;
}

// What every runner of the trigger table needs: the service a case talks to, and how its
// outcome is compared.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "MockServiceProcess.h"
#include "TriggerCases.h"

// The mock started with the case's options, or a loopback port where nothing listens.
struct TriggerCaseService {
    std::unique_ptr<MockServiceProcess> Mock;
    std::unique_ptr<HeldPort> DeadPort;
    std::string Address;
};

inline TriggerCaseService StartServiceFor(const TriggerCase& c) {
    TriggerCaseService service;
    if (c.Unreachable) {
        service.DeadPort = std::make_unique<HeldPort>(false);
        service.Address = "http://127.0.0.1:" + std::to_string(service.DeadPort->Port()) + "/";
    } else {
        service.Mock = std::make_unique<MockServiceProcess>(c.MockOptions);
        if (service.Mock->Started()) service.Address = service.Mock->Address();
    }
    return service;
}

inline std::string RegexEscaped(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// The error box text the case expects, exactly or as its pattern with the address filled in.
inline void ExpectErrorText(const TriggerCase& c, const std::string& address,
                            const std::string& shown) {
    if (c.ErrorIsPattern) {
        const std::string pattern = std::regex_replace(
            c.ExpectedError, std::regex(R"(\{address\})"), RegexEscaped(address));
        EXPECT_TRUE(std::regex_match(shown, std::regex(pattern)))
            << shown << " does not match " << pattern;
    } else {
        EXPECT_EQ(shown, c.ExpectedError);
    }
}

// The part of a mock log line after the time and the size.
inline std::string ReceivedText(const std::string& logLine) {
    const size_t at = logLine.find(" bytes ");
    return at == std::string::npos ? "(no request line: " + logLine + ")" : logLine.substr(at + 7);
}

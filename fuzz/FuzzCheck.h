// What every fuzz target shares: a check that stops the run with a readable reason (libFuzzer
// and the replay driver both treat the abort as a finding), and the exception classes that a
// reader of outside input may raise.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <typeinfo>

#include "common/Exceptions.h"

[[noreturn]] inline void FuzzFail(const char* what, std::string_view detail = {}) {
    std::fprintf(stderr, "fuzz check failed: %s", what);
    if (!detail.empty())
        std::fprintf(stderr, " [%.*s]", static_cast<int>(detail.size()), detail.data());
    std::fputc('\n', stderr);
    std::abort();
}

#define FUZZ_CHECK(condition, detail)                     \
    do {                                                  \
        if (!(condition)) FuzzFail(#condition, (detail)); \
    } while (false)

// True when `e` is exactly one of the classes listed.
template <class... Allowed>
bool IsOneOf(const std::exception& e) {
    return ((typeid(e) == typeid(Allowed)) || ...);
}

// Runs `action`; an exception of any class outside `Allowed` is a finding, and so is an empty
// message unless `mayBeEmpty` accepts it for that exception.
template <class... Allowed, class Action>
void ExpectOnly(Action&& action, bool (*mayBeEmpty)(const std::exception&) = nullptr) {
    try {
        action();
    } catch (const std::exception& e) {
        if (!IsOneOf<Allowed...>(e)) {
            FuzzFail((std::string("unexpected exception ") + typeid(e).name()).c_str(), e.what());
        }
        if (std::string_view(e.what()).empty() && !(mayBeEmpty && mayBeEmpty(e))) {
            FuzzFail((std::string("empty message from ") + typeid(e).name()).c_str());
        }
    }
}

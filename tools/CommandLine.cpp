#include "CommandLine.h"

#include <getopt.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/ExitStatus.h"
#include "common/SendDetails.h"

namespace {

// Long options come back from getopt_long as this plus their index, clear of every short one.
constexpr int kLongBase = 256;

}  // namespace

void BlankInProcessList(char* argument, std::size_t from) {
    const std::size_t length = std::strlen(argument);
    if (from < length) std::memset(argument + from, ' ', length - from);
}

void BlankAddressPasswordInProcessList(char* argument) {
    if (const std::optional<TPasswordSpan> password = AddressPasswordSpan(argument)) {
        std::memset(argument + password->Offset, ' ', password->Length);
    }
}

std::string QuotedArgument(const std::string& argument) {
    return "\"" + ShowableText(AddressWithoutPassword(argument), TLineBreaks::Escape) + "\"";
}

std::string OptionName(const TCommandOption& option) {
    return std::string("--") + option.Name;
}

void ReadCommandLine(int argc, char** argv, std::span<const TCommandOption> options,
                     const std::function<void(int option, const char* value)>& take) {
    std::vector<option> longOptions;
    // "-": operands come back in order among the options; ":": a missing value is told apart
    // from an unknown option, and getopt itself prints nothing.
    std::string shortOptions = "-:";
    for (size_t i = 0; i < options.size(); ++i) {
        const TCommandOption& known = options[i];
        const int hasArg = known.TakesValue ? required_argument : no_argument;
        longOptions.push_back({known.Name, hasArg, nullptr, kLongBase + static_cast<int>(i)});
        if (known.Short != 0) {
            shortOptions += known.Short;
            if (known.TakesValue) shortOptions += ':';
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    const auto indexOfShort = [&](int c) {
        for (size_t i = 0; i < options.size(); ++i) {
            if (options[i].Short == c) return static_cast<int>(i);
        }
        return kOperand;
    };
    // The argument as the user typed it: a short option in a cluster alone, else the whole word.
    const auto typed = [&] {
        if (optopt > 0 && optopt < kLongBase) return std::string("-") + static_cast<char>(optopt);
        return std::string(argv[optind - 1]);
    };

    opterr = 0;
    optind = 0;  // also resets getopt's state, should a caller read a second command line
    for (int c;
         (c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr)) != -1;) {
        if (c == 1) {
            take(kOperand, optarg);
        } else if (c == '?') {
            throw TUsageError{"unknown argument " + QuotedArgument(typed())};
        } else if (c == ':') {
            const int index = optopt >= kLongBase ? optopt - kLongBase : indexOfShort(optopt);
            throw TUsageError{(index == kOperand ? typed() : OptionName(options[index])) +
                              " needs a value"};
        } else {
            take(c >= kLongBase ? c - kLongBase : indexOfShort(c), optarg);
        }
    }
    // What follows "--" is operands only.
    for (int i = optind; i < argc; ++i) take(kOperand, argv[i]);
}

int ReportUsageError(const char* program, const TUsageError& error, const std::string& usage) {
    std::fprintf(stderr, "%s: %s\n%s", program, error.Message.c_str(), usage.c_str());
    return kExitUsage;
}

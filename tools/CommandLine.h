// The command line of the tools, read with getopt_long: options and operands in the order given,
// and the usage errors both tools word the same way.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

struct TUsageError {
    std::string Message;
};

struct TCommandOption {
    const char* Name;  // the long name, without "--"
    char Short = 0;    // 0: none
    bool TakesValue = false;
};

// What the handler gets for an argument that is no option, such as "-" or a stray word.
inline constexpr int kOperand = -1;

// Hands on every option and operand in order: `take(index, value)` with the option's index in
// `options` and its value (nullptr when it takes none), or kOperand and the operand. Raises
// TUsageError for an unknown option and for a missing value; whatever `take` raises passes.
void ReadCommandLine(int argc, char** argv, std::span<const TCommandOption> options,
                     const std::function<void(int option, const char* value)>& take);

// Overwrites an argument from `from` on, where it holds a password or passphrase, as curl does:
// others on the machine see the process's argument list (ps, /proc/PID/cmdline) as its own
// bytes. Call it once the value has been copied. `argument` points into argv.
void BlankInProcessList(char* argument, std::size_t from);

// The same for the password of an address (--address, --proxy): only the password is blanked, so
// that the list still shows where the program sends.
void BlankAddressPasswordInProcessList(char* argument);

// An argument shown in a message, in quotes: its controls escaped like their words (it may have
// come from a file or a service by way of a script), and a password in an address masked, as
// where the address was meant for --address and landed elsewhere.
std::string QuotedArgument(const std::string& argument);

// "--name" of an option, for messages.
std::string OptionName(const TCommandOption& option);

// Writes "<program>: <message>" and the usage text to standard error; returns the exit status of
// a usage error.
int ReportUsageError(const char* program, const TUsageError& error, const std::string& usage);

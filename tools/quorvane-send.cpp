// quorvane-send: the window's send from a shell. It sends a text, a file or standard input to
// ExecuteTrigger and prints what the window would append to its result log; a failure prints the
// error box text instead.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "service/IWebSrviTrg1.h"
#include "service/TriggerCall.h"
#include "settings/IniUtils.h"
#include "text/TextFileLoader.h"
#include "text/WideText.h"

namespace {

constexpr const char* kProgram = "quorvane-send";
constexpr int kExitOk = 0;
constexpr int kExitNonZeroResult = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;

std::string Usage() {
    return std::string(
               "Usage: quorvane-send [--address URL] [--text TEXT | --file PATH | -]\n"
               "Sends a text to ExecuteTrigger and prints what the window's result log "
               "would show.\n"
               "  --address URL  the service address (default: the window's setting, "
               "else ") +
           kDefaultTriggerAddress +
           ")\n"
           "  --text TEXT    send TEXT (UTF-8) as it stands\n"
           "  --file PATH    send the text of a file, decoded and joined as Send file does\n"
           "  -              send standard input, read like a file (the default)\n"
           "  --help         show this text\n"
           "  --version      show the version\n"
           "Exit status: 0 result 0, 1 another result, 2 the send failed, 64 usage error.\n";
}

struct UsageError {
    std::string Message;
};

enum class Source { StandardInput, Text, File };

struct Options {
    std::optional<std::string> Address;
    Source From = Source::StandardInput;
    std::string Value;  // the text or the file name
    bool Help = false;
    bool Version = false;
};

void SetSource(Options& options, bool& sourceGiven, Source from, std::string value) {
    if (sourceGiven) throw UsageError{"give only one of --text, --file and -"};
    sourceGiven = true;
    options.From = from;
    options.Value = std::move(value);
}

Options ParseOptions(int argc, char** argv) {
    Options options;
    bool sourceGiven = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::optional<std::string> inlineValue;
        if (const size_t equals = name.find('='); name.rfind("--", 0) == 0 && equals != name.npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
        }
        const auto value = [&]() -> std::string {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= argc) throw UsageError{name + " needs a value"};
            return argv[++i];
        };
        if (name == "--help" && !inlineValue) {
            options.Help = true;
        } else if (name == "--version" && !inlineValue) {
            options.Version = true;
        } else if (name == "--address") {
            if (options.Address) throw UsageError{"give --address only once"};
            options.Address = value();
        } else if (name == "--text") {
            SetSource(options, sourceGiven, Source::Text, value());
        } else if (name == "--file") {
            SetSource(options, sourceGiven, Source::File, value());
        } else if (name == "-") {
            SetSource(options, sourceGiven, Source::StandardInput, {});
        } else {
            throw UsageError{"unknown argument \"" + std::string(argv[i]) + "\""};
        }
    }
    if (options.From == Source::Text &&
        WideToNarrow(NarrowToWide(options.Value)) != options.Value) {
        throw UsageError{"--text is not valid UTF-8"};
    }
    return options;
}

// The window keeps its address in the settings file beside its own executable, `quorvane` in
// this folder; that file is only read here, never created.
std::string ConfiguredAddress() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return kDefaultTriggerAddress;
    const std::string iniFile = IniFileNameFor((self.parent_path() / "quorvane").string());
    if (!std::filesystem::exists(iniFile, error)) return kDefaultTriggerAddress;
    return ReadIniString(iniFile, "Settings", "Address", kDefaultTriggerAddress);
}

std::string ReadStandardInput() {
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            return bytes;
        } else if (errno != EINTR) {
            throw Exception(std::string("Cannot read standard input: ") + std::strerror(errno));
        }
    }
}

std::u16string TextToSend(const Options& options) {
    switch (options.From) {
        case Source::Text:
            return NarrowToWide(options.Value);
        case Source::File:
            return LoadFileText(options.Value);
        case Source::StandardInput:
            break;
    }
    return DecodeFileText(ReadStandardInput(), "standard input");
}

// One write per entry; the log's CR LF after each entry becomes "\n" here.
bool PrintEntries(const std::vector<WideString>& entries) {
    for (const WideString& entry : entries) {
        std::string line = WideToNarrow(entry);
        line += '\n';
        if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size()) return false;
    }
    return std::fflush(stdout) == 0;
}

int Send(const Options& options) {
    TriggerOutcome outcome;
    try {
        const std::string address = options.Address ? *options.Address : ConfiguredAddress();
        outcome = CallTrigger(address, TextToSend(options));
    } catch (const EAbort&) {
        return kExitFailed;
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", ErrorBoxText(error.Message()).c_str());
        return kExitFailed;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", ErrorBoxText(error.what()).c_str());
        return kExitFailed;
    }
    if (!PrintEntries(TriggerLogEntries(outcome))) {
        std::fprintf(stderr, "%s: cannot write to standard output: %s\n", kProgram,
                     std::strerror(errno));
        return kExitFailed;
    }
    return outcome.Result == 0 ? kExitOk : kExitNonZeroResult;
}

}  // namespace

int main(int argc, char** argv) {
    // A closed pipe on standard output is a write error to report, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    Options options;
    try {
        options = ParseOptions(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: %s\n%s", kProgram, error.Message.c_str(), Usage().c_str());
        return kExitUsage;
    }
    if (options.Help || options.Version) {
        const std::string text =
            options.Help ? Usage() : std::string(kProgram) + " " + QUORVANE_VERSION + "\n";
        if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) return kExitFailed;
        return kExitOk;
    }
    return Send(options);
}

/*
 * Turns quorvane-send's command line into one TSendOptions, builds the help text, and lays those
 * options over the window's connection settings. ReadCommandLine hands each argument to a single
 * callback as an index into kOptions, and the callback converts the value with the small helpers
 * above it and stores it. Options that may be given once stay empty optionals until set, so the
 * later merge can tell "not given" from "given empty". Bad input leaves as TUsageError from the
 * helper or case that finds it. Secrets are copied out of argv before they are blanked there, so
 * the order of steps inside those cases matters.
 */
#include "SendOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "CommandLine.h"
#include "text/WideText.h"

namespace {

// The help as it prints. SETTINGS_FILE and DEFAULT_ADDRESS stand for the file this run reads and
// the address it falls back on.
// clang-format off
constexpr std::string_view kUsage = R"(Usage: quorvane-send [options] [INPUT...]    INPUT: --text TEXT | --file PATH | -
Sends texts to ExecuteTrigger, in the order given, and prints what the window's result
log would show.
  --address URL              the service address (default: the window's setting in
                             SETTINGS_FILE, else DEFAULT_ADDRESS)
  --text TEXT                send TEXT (UTF-8) as it stands
  --file PATH                send the text of a file, decoded and joined as Send file does
  -                          send standard input, read like a file (the default;
                             once only)
  --lines                    send every line of every input as a text of its own
                             (without its line break; empty lines are skipped)
  --no-names                 leave out the "NAME: " before each line
  --keep-going               go on after a failed send (default: stop there)
  --json                     print one JSON object per text instead (JSON Lines):
                             name, result, errorText, error, seconds, delivery
                             (not-sent, unknown or answered), httpStatus, phase,
                             attempts
  --parallel N               up to N sends at once on N connections (1 to 64, default 1);
                             the output keeps the order of the inputs
  -q, --quiet                no progress line (shown only when standard error is a
                             terminal, for several texts or a body over 1 MiB)
  -v, --verbose              tell on standard error how the exchange goes: "* " what is
                             done, "> " the request head, "< " the response head; then
                             a failed send's body excerpt and fault, and the time taken
  --cacert FILE              trust only the authorities in FILE (PEM): it replaces
                             the system's store (default: CAFile of [Connection])
  --cert FILE[:PASSPHRASE]   offer the client certificate in FILE: PEM, with its key
                             unless --key names one, or PKCS#12 (told by content);
                             "\:" for a colon in FILE (default: ClientCertificate)
  --cert-type PEM|P12        read --cert's FILE as this form
  --key FILE                 the PEM key of a PEM certificate (default: ClientKey)
  --proxy URL                send through this proxy: http://, https:// or socks5://
                             HOST:PORT; "" or direct for none (default: http_proxy,
                             https_proxy, all_proxy and no_proxy from the environment)
  --noproxy LIST             hosts reached without the proxy, comma-separated (* for all)
  --proxy-user USER[:PASSWORD]  sign in to the proxy when it asks (Basic, Digest, NTLM);
                             without a password, it is asked for on the terminal
  --connect-timeout SECONDS  give up connecting after SECONDS (default 60)
  --max-time SECONDS         give up each exchange, sign-in rounds and all, after
                             SECONDS (default 600);
                             both take decimals, such as 2.5
  -u, --user USER[:PASSWORD] sign in to the service as USER when it asks (Basic, Digest,
                             NTLM); without a password, it is asked for on the terminal
  --netrc                    take the name and password for the service's host from
                             ~/.netrc
  --netrc-file FILE          the same from FILE
  --retry N                  try a failed send again up to N times (default 0) when
                             its request was not sent, or the service answered 503
                             or 429; waits 1 s, 2 s, 4 s ... (at random up to half
                             more or less, at most 60 s) or what Retry-After says (at
                             most 300 s); never when the outcome is unknown
  --retry-max-time SECONDS   begin no retry later than SECONDS after a send's first
                             attempt
  --journal FILE             journal this run's sends in FILE instead of
                             JOURNAL_FILE (unless Enabled=0 under [Journal])
  --no-journal               journal nothing in this run
  --journal-texts            keep each text in the journal too (default: KeepTexts
                             under [Journal]; a text may be confidential)
  --help                     show this text
  --version                  show the version
With several inputs, or several lines of one input under --lines, each line printed
starts with the text's name and ": ": the file name, - or text#N, and :LINE with --lines.
Control characters from a service are shown as \xNN.
Each input is read when its turn comes. The connection is kept between sends.
Without --keep-going a failed send stops the run: the sends under way are cancelled,
and the inputs never sent are named on standard error.
SIGINT or SIGTERM cancels the run: nothing more on standard output, "Cancelled" last on
standard error, and the program ends by that signal (a shell shows 130 or 143). A
closed standard output ends it quietly, by SIGPIPE.
Every send is journaled as JSON lines: a "start" record before the request leaves and
an "end" record after; a start without an end is a send whose outcome is unknown.
Exit status: 0 every result 0, 1 another result, 2 a send failed and the service
has not got it or answered, 3 a send's outcome is unknown: its request left and no
answer came, so the service may have it (3 wins over 2), 64 usage error.
)";
// clang-format on

}  // namespace

// Fills three marks into a copy of kUsage. Each mark has to stand in the help text: find would
// otherwise give npos, and replace would throw std::out_of_range.
std::string SendUsage(const std::string& settingsFile, const std::string& defaultAddress,
                      const std::string& journalFile) {
    std::string usage(kUsage);
    const auto fillIn = [&usage](std::string_view mark, const std::string& value) {
        // Replaces the first occurrence only, so a mark should be written once in kUsage; a second
        // one would print as it stands.
        usage.replace(usage.find(mark), mark.size(), value);
    };
    // From the last mark to the first: a path filled in could hold a mark, and the marks still to
    // fill in come before it.
    fillIn("JOURNAL_FILE", journalFile.empty() ? "(none: no home folder)" : journalFile);
    // The journal path is in the text by now, but it lies after this mark. If that path contained
    // "DEFAULT_ADDRESS", find would still stop at the real mark, which comes earlier.
    fillIn("DEFAULT_ADDRESS", defaultAddress);
    fillIn("SETTINGS_FILE", settingsFile);
    return usage;
}

namespace {

// An option that may be given once; `read` takes its value from the command line.
template <typename T, typename Read>
void SetOnce(std::optional<T>& option, const std::string& name, Read read) {
    // Tested before read runs, so a repeated option keeps its first value and its second is never
    // parsed. If read throws, the option stays unset.
    if (option) throw TUsageError{"give " + name + " only once"};
    option = read();
}

// The longest time limit handed on: libcurl keeps its limits in a long of milliseconds, which is
// 32 bits wide on some platforms. Nobody waits 24 days for an answer.
constexpr std::chrono::milliseconds kLongestLimit{2147483647};

// A time limit in seconds, decimals allowed ("0.5", "2.25"); read the same in every locale.
std::chrono::milliseconds SecondsValue(const std::string& name, const std::string& text) {
    // from_chars takes no leading space and no plus sign, and it leaves stop at the first
    // character it cannot use.
    double seconds = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, seconds);
    // Each test catches something the others let through: "" and "1e999" set error, "5s" stops
    // before the end, and "inf" and "nan" parse without an error. The test for nan has to be
    // isfinite, since nan <= 0 is false.
    if (error != std::errc() || stop != end || !std::isfinite(seconds) || seconds <= 0) {
        throw TUsageError{name + " needs a number of seconds above 0, not " + QuotedArgument(text)};
    }
    // Rounded up: a limit below a millisecond must not become 0, which libcurl takes for none.
    const double milliseconds =
        std::min(std::ceil(seconds * 1000), static_cast<double>(kLongestLimit.count()));
    // The cap is applied while the value is still a double, so the cast cannot overflow. "2.5"
    // gives 2500, "0.0004" is rounded up from 0.4 to 1, and "3000000" would be 3000000000 and
    // becomes 2147483647.
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

// A file name given to an option: none is no file.
std::string FileNameValue(const std::string& name, const std::string& text) {
    // Refused here so that an engaged optional holds a real name; the merge into the connection
    // options then need not test for an empty one.
    if (text.empty()) throw TUsageError{name + " needs a file name"};
    return text;
}

// --cert's FILE[:PASSPHRASE], as curl reads it: the first colon not escaped as "\:" ends the
// file name; "\\" is one backslash.
std::pair<std::string, std::string> CertificateAndPassphrase(const std::string& text) {
    // Collects the file name with its escapes undone, so it can be shorter than the part of the
    // argument it came from.
    std::string file;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        // A backslash escapes only a colon or another backslash. Before anything else, or as the
        // last character, it is an ordinary part of the name, so "a\b" stays as it is.
        if (c == '\\' && at + 1 < text.size() && (text[at + 1] == ':' || text[at + 1] == '\\')) {
            // Steps over the backslash and adds the character after it, which is therefore not
            // taken for the separator on the next round.
            file += text[++at];
        } else if (c == ':') {
            // The rest is taken as it stands, so a passphrase may hold colons and backslashes
            // without escapes. "a\:b:p:w" gives the file "a:b" and the passphrase "p:w". The
            // --cert case relies on the passphrase being an unchanged tail of the argument.
            return {file, text.substr(at + 1)};
        } else {
            file += c;
        }
    }
    // Without a separator the passphrase is empty, the same result as for a name that ends in a
    // bare colon.
    return {file, {}};
}

// Upper and lower case are taken alike, while the error quotes the argument as it was typed. The
// lambda takes an unsigned char because toupper is undefined for negative values, which a plain
// char can hold for bytes above 127.
TCertificateType CertificateTypeValue(const std::string& text) {
    std::string upper = text;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper == "PEM") return TCertificateType::PEM;
    if (upper == "P12") return TCertificateType::P12;
    throw TUsageError{"--cert-type needs PEM or P12, not " + QuotedArgument(text)};
}

// The help text states this limit in words of its own, so a change here needs one there.
constexpr int kMostParallel = 64;
// The help does not name this limit; a user meets it in the message that CountValue raises.
constexpr int kMostRetries = 1000;

// A whole number from `least` to `most` given to the option `name`.
int CountValue(const std::string& name, const std::string& text, int least, int most) {
    // Stays 0 when nothing can be parsed, and 0 is within range for --retry. The range test alone
    // would therefore accept "abc" as no retries, which is why error is tested as well.
    int count = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, count);
    // A number too large for an int comes back as an error and gets the same message as one just
    // out of range. "8x" fails because parsing stops before the x.
    if (error != std::errc() || stop != end || count < least || count > most) {
        throw TUsageError{name + " needs a number from " + std::to_string(least) + " to " +
                          std::to_string(most) + ", not " + QuotedArgument(text)};
    }
    return count;
}

// In the order of kOptions.
enum TOptionId {
    // The first value must be 0, since these values index kOptions. A new option goes into the
    // same place in both lists; otherwise the options after it would run each other's cases.
    kAddress,
    kText,
    kFile,
    kLines,
    kNoNames,
    kKeepGoing,
    kJson,
    kParallel,
    kQuiet,
    kVerbose,
    kConnectTimeout,
    kMaxTime,
    kCACert,
    kCert,
    kCertType,
    kKey,
    kProxy,
    kNoProxy,
    kProxyUser,
    kHelp,
    kVersion,
    // This and the two after it must stay next to each other and in this order: their shared case
    // passes option - kUser on, which gives 0, 1 and 2.
    kUser,
    kNetrc,
    kNetrcFile,
    kRetry,
    kRetryMaxTime,
    kJournal,
    kNoJournal,
    kJournalTexts,
};
// An entry's position is what ties it to its case in ParseSendOptions, through TOptionId.
constexpr TCommandOption kOptions[] = {
    {.Name = "address", .TakesValue = true},
    {.Name = "text", .TakesValue = true},
    {.Name = "file", .TakesValue = true},
    {.Name = "lines"},
    {.Name = "no-names"},
    {.Name = "keep-going"},
    {.Name = "json"},
    {.Name = "parallel", .TakesValue = true},
    {.Name = "quiet", .Short = 'q'},
    {.Name = "verbose", .Short = 'v'},
    {.Name = "connect-timeout", .TakesValue = true},
    {.Name = "max-time", .TakesValue = true},
    {.Name = "cacert", .TakesValue = true},
    {.Name = "cert", .TakesValue = true},
    {.Name = "cert-type", .TakesValue = true},
    {.Name = "key", .TakesValue = true},
    {.Name = "proxy", .TakesValue = true},
    {.Name = "noproxy", .TakesValue = true},
    {.Name = "proxy-user", .TakesValue = true},
    {.Name = "help"},
    {.Name = "version"},
    {.Name = "user", .Short = 'u', .TakesValue = true},
    {.Name = "netrc"},
    {.Name = "netrc-file", .TakesValue = true},
    {.Name = "retry", .TakesValue = true},
    {.Name = "retry-max-time", .TakesValue = true},
    {.Name = "journal", .TakesValue = true},
    {.Name = "no-journal"},
    {.Name = "journal-texts"},
};

}  // namespace

// Repeats are treated by kind: inputs add up in the order given, switches stay on, --parallel and
// --retry take the last value, and the options read through SetOnce refuse a second one. Rules
// that involve several options wait until the whole command line has been read.
TSendOptions ParseSendOptions(int argc, char** argv) {
    TSendOptions options;
    ReadCommandLine(argc, argv, kOptions, [&](int option, const char* text) {
        // A copy, made before any case blanks argv, so that what is stored keeps its password. An
        // option without a value may come with a null text, which becomes an empty string here.
        const std::string value = text ? text : "";
        switch (option) {
            case kOperand:
                // A bare file name is refused, since files are named with --file.
                if (value != "-") throw TUsageError{"unknown argument " + QuotedArgument(value)};
                // A second read of it would find its end at once and send an empty text.
                if (std::ranges::any_of(options.Inputs, [](const TInput& input) {
                        return input.Kind == TInputKind::StandardInput;
                    })) {
                    throw TUsageError{"standard input (-) can be given only once"};
                }
                options.Inputs.push_back({TInputKind::StandardInput, {}});
                break;
            case kAddress:
                // The blanking writes into argv through text, while the value returned is the copy
                // made earlier and still whole.
                SetOnce(options.Address, "--address", [text, &value] {
                    BlankAddressPasswordInProcessList(const_cast<char*>(text));
                    return value;
                });
                break;
            case kText:
                // Text that does not come back from UTF-16 byte for byte was not valid UTF-8.
                // Testing it here stops the run before anything is sent.
                if (WideToNarrow(NarrowToWide(value)) != value) {
                    throw TUsageError{"--text is not valid UTF-8"};
                }
                options.Inputs.push_back({TInputKind::Text, value});
                break;
            case kFile:
                // Only the name is kept. The file is read when its turn comes, so one that cannot
                // be read is reported as that text's failure and not as a usage error.
                options.Inputs.push_back({TInputKind::File, value});
                break;
            case kLines:
                // One switch for the whole run: it also covers inputs given before it.
                options.EachLine = true;
                break;
            case kNoNames:
                options.NoNames = true;
                break;
            case kKeepGoing:
                options.KeepGoing = true;
                break;
            case kJson:
                options.Json = true;
                break;
            case kParallel:
                options.Parallel = CountValue("--parallel", value, 1, kMostParallel);
                break;
            case kQuiet:
                options.Quiet = true;
                break;
            case kVerbose:
                options.Verbose = true;
                break;
            case kConnectTimeout:
            case kMaxTime: {
                // A reference, so that SetOnce below tests and fills the chosen field itself.
                auto& limit = option == kMaxTime ? options.MaxTime : options.ConnectTimeout;
                const std::string name = OptionName(kOptions[option]);
                SetOnce(limit, name, [&] { return SecondsValue(name, value); });
                break;
            }
            case kCACert:
                SetOnce(options.CAFile, "--cacert",
                        [&value] { return FileNameValue("--cacert", value); });
                break;
            case kCert:
                SetOnce(options.ClientCertificate, "--cert", [&] {
                    auto [file, passphrase] = CertificateAndPassphrase(value);
                    // The second argument is where the passphrase starts, counted from the end
                    // because undoing escapes shortens the file name. For "a\:b:pw" it is 7 - 2 =
                    // 5, the position of the p, whereas the length of "a:b" plus one would give 4.
                    // It has to be worked out before the passphrase is moved away on the next
                    // line.
                    BlankInProcessList(const_cast<char*>(text), value.size() - passphrase.size());
                    options.Passphrase = std::move(passphrase);
                    // Refuses an argument such as ":pw", whose file name is empty.
                    return FileNameValue("--cert", file);
                });
                break;
            case kCertType:
                SetOnce(options.CertificateType, "--cert-type",
                        [&value] { return CertificateTypeValue(value); });
                break;
            case kKey:
                SetOnce(options.ClientKey, "--key",
                        [&value] { return FileNameValue("--key", value); });
                break;
            case kProxy:
            case kNoProxy: {
                // Both options take any value, even an empty one: an empty --proxy has a meaning
                // of its own, which ConnectionOptionsOf gives it. Only the proxy address can carry
                // a password, so only that one is blanked.
                auto& setting = option == kProxy ? options.Proxy : options.NoProxy;
                SetOnce(setting, OptionName(kOptions[option]), [&] {
                    if (option == kProxy)
                        BlankAddressPasswordInProcessList(const_cast<char*>(text));
                    return value;
                });
                break;
            }
            case kProxyUser:
                // Gets the argument in argv itself and not the copy in value.
                SetOnce(options.ProxyUser, "--proxy-user",
                        [text] { return TakeUserArgument(const_cast<char*>(text)); });
                break;
            case kHelp:
                // Only noted here: nothing is printed, and the checks after the reading still
                // apply.
                options.Help = true;
                break;
            case kVersion:
                options.Version = true;
                break;
            case kUser:
            case kNetrc:
            case kNetrcFile:
                // The value lies in argv, where a password is blanked.
                TakeSignInOption(options.SignIn, option - kUser, const_cast<char*>(text));
                break;
            case kRetry:
                options.Retry = CountValue("--retry", value, 0, kMostRetries);
                break;
            case kRetryMaxTime:
                // Goes through the same parser as the other time limits, so 0 is refused here too.
                SetOnce(options.RetryMaxTime, "--retry-max-time",
                        [&] { return SecondsValue("--retry-max-time", value); });
                break;
            case kJournal:
                SetOnce(options.JournalFile, "--journal",
                        [&value] { return FileNameValue("--journal", value); });
                break;
            case kNoJournal:
                options.NoJournal = true;
                break;
            case kJournalTexts:
                options.JournalTexts = true;
                break;
        }
    });
    // Tested after the reading, because the two may come in either order.
    if (options.JournalFile && options.NoJournal) {
        throw TUsageError{"give --journal or --no-journal, not both"};
    }
    // Added last: a default put in beforehand would be sent along with the inputs given, and would
    // make an explicit "-" look like a second one. The caller thus gets at least one input.
    if (options.Inputs.empty()) options.Inputs.push_back({TInputKind::StandardInput, {}});
    return options;
}

// A certificate given here takes only a key given here: the file's key belongs to the file's
// certificate. An empty --proxy means none, as with curl. A --proxy-user without a password
// leaves it empty here: it is asked for on the terminal before the run.
TConnectionOptions ConnectionOptionsOf(const TSendOptions& options,
                                       const TConnectionSettings& settings) {
    // Starts from the settings alone, through the overload that takes just those. Below, a field
    // tied to an optional is replaced only if its option was given.
    TConnectionOptions connection = ConnectionOptionsOf(settings);
    if (options.Proxy) {
        // The source is set along with the address, so that the two always agree. An address given
        // as "direct" is passed on as it is.
        connection.Proxy = options.Proxy->empty() ? TConnectionOptions::kDirect : *options.Proxy;
        connection.ProxySource = TProxySource::CommandLine;
    }
    // Replaces the whole list and does not add to it. It applies whether or not --proxy was given,
    // so it can also narrow a proxy that comes from elsewhere.
    if (options.NoProxy) connection.ProxyBypass = *options.NoProxy;
    if (options.ProxyUser) {
        auto [user, password] = SplitUserArgument(*options.ProxyUser);
        connection.ProxyUserName = std::move(user);
        connection.ProxyPassword = password.value_or("");
    }
    if (options.CAFile) connection.CAFile = *options.CAFile;
    if (options.ClientCertificate) {
        connection.ClientCertificate = *options.ClientCertificate;
        // Must come before --key is applied, or it would wipe the key just given. With --cert
        // alone the key ends up empty; with --key alone the certificate from the settings stays
        // and gets the new key.
        connection.ClientKey.clear();
    }
    if (options.ClientKey) connection.ClientKey = *options.ClientKey;
    // Set in any case, as is the passphrase below: without --cert-type the form is detected, and
    // without --cert the passphrase is empty, whatever the settings gave.
    connection.ClientCertificateType = options.CertificateType.value_or(TCertificateType::Detect);
    connection.Passphrase = options.Passphrase;
    return connection;
}

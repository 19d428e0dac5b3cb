// quorvane-send's command line: its options, read into TSendOptions, its help text, and the
// connection options a run takes from the window's settings with the command line over them.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "SendCredentials.h"
#include "SendInputs.h"
#include "settings/ConnectionSettings.h"
#include "transport/ConnectionOptions.h"

struct TSendOptions {
    std::optional<std::string> Address;
    std::vector<TInput> Inputs;  // none: standard input
    bool EachLine = false;
    bool NoNames = false;
    bool KeepGoing = false;
    bool Json = false;
    int Parallel = 1;
    bool Quiet = false;
    std::optional<std::chrono::milliseconds> ConnectTimeout;
    std::optional<std::chrono::milliseconds> MaxTime;
    std::optional<std::string> Proxy;
    std::optional<std::string> NoProxy;
    std::optional<std::string> ProxyUser;  // USER[:PASSWORD]; never shown
    bool Verbose = false;
    std::optional<std::string> CAFile;
    std::optional<std::string> ClientCertificate;
    std::string Passphrase;  // of --cert; never shown
    std::optional<TCertificateType> CertificateType;
    std::optional<std::string> ClientKey;
    TSignInOptions SignIn;
    int Retry = 0;  // how many times a send that may be retried is tried again
    std::optional<std::chrono::milliseconds> RetryMaxTime;
    std::optional<std::string> JournalFile;  // --journal: this run's journal instead
    bool NoJournal = false;
    bool JournalTexts = false;  // the texts themselves go into the journal
    bool Help = false;
    bool Version = false;
};

// Reads the command line. A password or passphrase in it is blanked in argv once copied. Raises
// TUsageError.
TSendOptions ParseSendOptions(int argc, char** argv);

// The help as it prints, naming `settingsFile` as the one this run reads, `defaultAddress` as
// the address it falls back on and `journalFile` as the journal it keeps (empty: none).
std::string SendUsage(const std::string& settingsFile, const std::string& defaultAddress,
                      const std::string& journalFile = {});

// The window's [Connection] settings with this run's options over them.
TConnectionOptions ConnectionOptionsOf(const TSendOptions& options,
                                       const TConnectionSettings& settings);

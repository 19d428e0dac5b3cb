// How the programs reach the service, as the settings file keeps it: section "Connection". The
// window and quorvane-send read the same keys; an option of quorvane-send wins for its run. No
// password, passphrase or token is kept there: those are asked for or given for one run.
#pragma once

#include <string>

#include "settings/SettingsLocation.h"
#include "transport/ConnectionOptions.h"

struct TConnectionSettings {
    // "http://host:port" (or https://, socks5://); empty: the system's settings; "direct": none.
    std::string Proxy = {};
    // Hosts that bypass the proxy, comma-separated, as curl's NO_PROXY reads them.
    std::string ProxyBypass = {};
    // PEM authorities trusted instead of the system's store.
    std::string CAFile = {};
    // A PEM certificate (with or without its key) or a PKCS#12 file.
    std::string ClientCertificate = {};
    // The PEM key of the certificate when it is a file of its own.
    std::string ClientKey = {};

    bool operator==(const TConnectionSettings&) const = default;
};

// The settings as stored; a key that is missing reads as empty. A file name that is not absolute
// is taken from the folder of the settings file read, wherever the program was started.
TConnectionSettings ReadConnectionSettings(const TSettingsFiles& files);

// The settings exactly as the file holds them, file names as written: what the window's
// dialog shows, and what WriteConnectionSettings compares with.
TConnectionSettings ReadStoredConnectionSettings(const TSettingsFiles& files);

// `stored` with its file names as a send takes them (ReadConnectionSettings).
TConnectionSettings WithFilesFromSettingsFolder(const TSettingsFiles& files,
                                                TConnectionSettings stored);

// Writes the keys whose value in `wanted` differs from `stored` (as ReadStoredConnectionSettings
// gave it), all together; a key left as it was is not written, so that a value the reader could
// only hand over cut is never damaged. Every other line of the file is kept. True when nothing
// had to change; false when the file cannot be written (it is then as it was).
bool WriteConnectionSettings(const TSettingsFiles& files, const TConnectionSettings& stored,
                             const TConnectionSettings& wanted);

// Whether the files of `settings` (names as a send takes them) serve, without opening what is
// not a regular file: each reason is empty when its file reads or none is given.
struct TConnectionFilesCheck {
    std::string CAFile = {};
    // The client certificate together with its key, as a send offers them.
    std::string ClientCertificate = {};
    // The key or PKCS#12 file is encrypted: a send asks for its passphrase.
    bool NeedsPassphrase = false;
};
TConnectionFilesCheck CheckConnectionFiles(const TConnectionSettings& settings);

// What the transport takes of them: the proxy with its bypass list, the CA file and the client
// certificate with its key. Passwords and passphrases are never among the settings; they are
// given for the run.
TConnectionOptions ConnectionOptionsOf(const TConnectionSettings& settings);

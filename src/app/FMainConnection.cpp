// How the window reaches the service: the Connection dialog that edits the [Connection]
// settings, and the passphrase of an encrypted client key, asked for while a send waits.
#include "app/FMain.h"
#include "app/SendRunner.h"
#include "common/Exceptions.h"
#include "settings/ConnectionSettings.h"
#include "transport/TlsFileCheck.h"

void TMainForm::mnuConnectionClick() {
    const TConnectionSettings stored = ReadStoredConnectionSettings(settingsFiles_);
    // File names as a send takes them: a relative one from the settings file's folder.
    const auto check = [files = settingsFiles_](const TConnectionSettings& shown) {
        return CheckConnectionFiles(WithFilesFromSettingsFolder(files, shown));
    };
    const std::optional<TConnectionSettings> wanted =
        dialogs_->AskConnectionSettings(this, stored, check);
    if (!wanted) return;
    // Unlike the address at close, these were set on purpose a moment ago: a file that keeps
    // them out is said at once, not found out at the next send.
    if (!WriteConnectionSettings(settingsFiles_, stored, *wanted)) {
        const std::string file = settingsFiles_.WriteFile;
        throw Exception(file.empty() ? std::string("There is no settings file to write")
                                     : "Cannot write the settings file \"" + file + "\"");
    }
}

void TMainForm::OpenClientCertificate(TConnectionOptions& options, TSendControl& control) {
    if (options.ClientCertificate.empty()) return;
    std::string encryptedFile;
    bool asked = false;
    for (;;) {
        try {
            CheckTlsFiles(options);
            break;
        } catch (const ETlsPassphraseError& e) {
            // A passphrase just typed that does not open the file: the error box names it, and
            // nothing is sent.
            if (asked) throw;
            encryptedFile = e.FileName();
            std::optional<std::string> remembered;
            {
                const std::lock_guard<std::mutex> guard(passphrasesLock_);
                const auto found = passphrases_.find(encryptedFile);
                if (found != passphrases_.end() && e.Missing()) {
                    remembered = found->second;
                } else if (found != passphrases_.end()) {
                    // One that opened the file before no longer does: the file was replaced.
                    passphrases_.erase(found);
                }
            }
            if (remembered) {
                options.Passphrase = std::move(*remembered);
                continue;
            }
            auto answer = std::make_shared<std::optional<std::string>>();
            AskOnWindowThread(
                this, control, TSendPrompt::Passphrase, [this, answer, file = encryptedFile] {
                    ShowSendProgress();  // says what the send waits for now
                    *answer = dialogs_->AskPassphrase(this, QString::fromStdString(file));
                });
            // Cancelled: the send ends as quietly as a cancelled credentials prompt ends it.
            if (!*answer) throw EAbort();
            options.Passphrase = std::move(**answer);
            asked = true;
        }
    }
    if (asked) {
        const std::lock_guard<std::mutex> guard(passphrasesLock_);
        passphrases_[encryptedFile] = options.Passphrase;
    }
}

// The dialogs that the main window opens: the open-file dialog, the error box and the credentials
// prompt behind one small interface, so that the window can be driven without anyone to answer
// them.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "app/CredentialsMemory.h"
#include "common/Credentials.h"
#include "settings/ConnectionSettings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QWidget;

class IFormDialogs {
  public:
    virtual ~IFormDialogs() = default;
    // One existing-or-typed file name, or std::nullopt when the user cancelled. `startName` is
    // the name the dialog starts with (empty for none).
    virtual std::optional<QString> AskOpenFileName(QWidget* owner, const QString& filter,
                                                   const QString& startName) = 0;
    // A file name to write to, or std::nullopt when the user cancelled. `startName` is the name
    // the dialog offers, its folder included. The dialog asks before an existing file is replaced.
    virtual std::optional<QString> AskSaveFileName(QWidget* owner, const QString& filter,
                                                   const QString& startName) = 0;
    // A modal error box with the error icon and one OK button; `details` (plain text, may be
    // empty) behind a "Show Details…" button, where it can be selected and copied. A text or
    // details too long to show are shown cut, each cut marked, and the box offers the whole of
    // both behind Copy and Save….
    virtual void ShowError(QWidget* owner, const QString& caption, const QString& text,
                           const QString& details) = 0;
    // A user name and password when the server (or the proxy) demands them; std::nullopt when
    // the user cancelled. `offerKeyring`: a check box "Remember in the keyring" is shown, and
    // the answer says whether it was checked.
    virtual std::optional<TCredentialsAnswer> AskCredentials(QWidget* owner,
                                                             const TCredentialsQuestion& question,
                                                             bool offerKeyring) = 0;

    // How the service is reached.
    // The connection settings as the user set them, starting from `stored`; std::nullopt when
    // the user cancelled. `check` tells whether the files named read.
    using TConnectionFilesCheckFor =
        std::function<TConnectionFilesCheck(const TConnectionSettings& shown)>;
    virtual std::optional<TConnectionSettings> AskConnectionSettings(
        QWidget* owner, const TConnectionSettings& stored,
        const TConnectionFilesCheckFor& check) = 0;
    // The passphrase that opens the client key or PKCS#12 file `fileName`; std::nullopt when the
    // user cancelled.
    virtual std::optional<std::string> AskPassphrase(QWidget* owner, const QString& fileName) = 0;

    // Whether to go ahead with the send that `question` describes ("Send report.txt (12.3 MiB)
    // to http://…?"); false when the user declined.
    virtual bool ConfirmSend(QWidget* owner, const QString& question) = 0;
    // Help > About: `text` in a box where it can be selected and copied.
    virtual void ShowAbout(QWidget* owner, const QString& text) = 0;
};

// The real dialogs.
class TQtFormDialogs : public IFormDialogs {
  public:
    std::optional<QString> AskOpenFileName(QWidget* owner, const QString& filter,
                                           const QString& startName) override;
    std::optional<QString> AskSaveFileName(QWidget* owner, const QString& filter,
                                           const QString& startName) override;
    void ShowError(QWidget* owner, const QString& caption, const QString& text,
                   const QString& details) override;
    std::optional<TCredentialsAnswer> AskCredentials(QWidget* owner,
                                                     const TCredentialsQuestion& question,
                                                     bool offerKeyring) override;

    // How the service is reached.
    std::optional<TConnectionSettings> AskConnectionSettings(
        QWidget* owner, const TConnectionSettings& stored,
        const TConnectionFilesCheckFor& check) override;
    std::optional<std::string> AskPassphrase(QWidget* owner, const QString& fileName) override;

    bool ConfirmSend(QWidget* owner, const QString& question) override;
    void ShowAbout(QWidget* owner, const QString& text) override;

  private:
    // Copy and Save… in `box`, for the `whole` text that it shows cut; the file's name is asked
    // through AskSaveFileName.
    void OfferWholeText(QMessageBox& box, const QString& caption, const QString& whole);
};

// Asks for a user name and a password (echoed as dots). The password lives only in the edit box
// and in the result handed back.
class TCredentialsDialog : public QDialog {
    Q_OBJECT
  public:
    // `offerKeyring`: the check box "Remember in the keyring" is shown, unchecked.
    explicit TCredentialsDialog(const TCredentialsQuestion& question, bool offerKeyring = false,
                                QWidget* parent = nullptr);
    ~TCredentialsDialog() override;

    QLineEdit* UserNameEdit() const { return userName_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QLabel* PromptLabel() const { return prompt_; }
    QCheckBox* RememberInKeyringBox() const { return rememberInKeyring_; }

    // The typed credentials, and whether they go to the keyring, when `dialogResult` is
    // QDialog::Accepted; std::nullopt otherwise.
    std::optional<TCredentialsAnswer> Answer(int dialogResult) const;

  private:
    QLabel* prompt_;
    QLineEdit* userName_;
    QLineEdit* password_;
    QCheckBox* rememberInKeyring_;
};

// The dialogs of how the window reaches the service: the connection settings (proxy, bypass list,
// CA file, client certificate and key) and the passphrase of an encrypted key.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "settings/ConnectionSettings.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// Shows the [Connection] settings as the file holds them and hands back what the user set. Each
// file has a file chooser and a line that tells whether it reads.
class TConnectionDialog : public QDialog {
    Q_OBJECT
  public:
    // Whether the files named read (as CheckConnectionFiles tells, names as the dialog holds them).
    using TCheck = std::function<TConnectionFilesCheck(const TConnectionSettings& shown)>;
    // A file chosen, starting at `current`; std::nullopt when the user cancelled.
    using TBrowse = std::function<std::optional<QString>(const QString& current)>;

    TConnectionDialog(const TConnectionSettings& stored, TCheck check, TBrowse browse,
                      QWidget* parent = nullptr);

    // The settings as the dialog shows them now: the proxy "" for the system's settings,
    // "direct" for none, else the URL typed.
    TConnectionSettings Settings() const;

    QRadioButton* SystemProxyButton() const { return systemProxy_; }
    QRadioButton* NoProxyButton() const { return noProxy_; }
    QRadioButton* ThisProxyButton() const { return thisProxy_; }
    QLineEdit* ProxyEdit() const { return proxy_; }
    QLineEdit* BypassEdit() const { return bypass_; }
    QLineEdit* CAFileEdit() const { return caFile_; }
    QLineEdit* CertificateEdit() const { return certificate_; }
    QLineEdit* KeyEdit() const { return key_; }
    QPushButton* CAFileBrowseButton() const { return caFileBrowse_; }
    QPushButton* CertificateBrowseButton() const { return certificateBrowse_; }
    QPushButton* KeyBrowseButton() const { return keyBrowse_; }
    QLabel* CAFileStatus() const { return caFileStatus_; }
    // The certificate and its key are offered together, and so checked.
    QLabel* CertificateStatus() const { return certificateStatus_; }
    QPushButton* OkButton() const { return ok_; }

  private:
    void ShowFileChecks();
    void ShowProxyChoice();

    TCheck check_;
    QRadioButton* systemProxy_;
    QRadioButton* noProxy_;
    QRadioButton* thisProxy_;
    QLineEdit* proxy_;
    QLineEdit* bypass_;
    QLineEdit* caFile_;
    QLineEdit* certificate_;
    QLineEdit* key_;
    QPushButton* caFileBrowse_;
    QPushButton* certificateBrowse_;
    QPushButton* keyBrowse_;
    QLabel* caFileStatus_;
    QLabel* certificateStatus_;
    QLabel* proxyNote_;
    QPushButton* ok_;
};

// Asks for the passphrase that opens a client key or PKCS#12 file (echoed as dots). It lives
// only in the edit box and in the result handed back.
class TPassphraseDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TPassphraseDialog(const QString& fileName, QWidget* parent = nullptr);
    ~TPassphraseDialog() override;

    QLineEdit* PassphraseEdit() const { return passphrase_; }
    QLabel* PromptLabel() const { return prompt_; }

    // The typed passphrase when `dialogResult` is QDialog::Accepted, std::nullopt otherwise.
    std::optional<std::string> Passphrase(int dialogResult) const;

  private:
    QLabel* prompt_;
    QLineEdit* passphrase_;
};

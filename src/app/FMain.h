// The main window: the address box, the input pane, the result pane, the menu and the commands
// Send text, Send file, Clear and Exit.
#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/FMainDialogs.h"
#include "app/FMainSplitter.h"
#include "common/Credentials.h"
#include "service/TriggerCall.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPushButton;
class TClientArea;

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    // One call of ExecuteTrigger: CallTrigger, with the dialogs' credentials prompt, unless
    // replaced.
    using TTriggerCall =
        std::function<TriggerOutcome(const std::string& address, std::u16string_view text)>;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void SetTriggerCall(TTriggerCall call);
    void SetDialogs(std::unique_ptr<IFormDialogs> dialogs);
    // The settings file that FormShow reads and FormClose writes; GetIniFileName() by default.
    void SetSettingsFileName(std::string fileName);

    // Calls ExecuteTrigger with `text` at the address in eAddress and appends the outcome to
    // the result log. Raises whatever the call raised, having appended nothing.
    void SendToTrigger(std::u16string_view text);

    // The result log as the result pane holds it, every line break as CR LF.
    QString ResultLog() const;

    // The designed sizes times this factor (text height / 16) give the sizes on this screen.
    int TextHeight() const { return textHeight_; }

    // The event handlers. They raise; the window's signal connections run them under the guard
    // that turns an exception into the error box.
    void FormShow();
    void FormClose();
    void mnuSendTextClick();
    void mnuSendFileClick();
    void mnuClearClick();
    void mnuExitClick();

    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eAddress = nullptr;
    QPushButton* btnSendText = nullptr;
    QPushButton* btnSendFile = nullptr;
    QPlainTextEdit* eText = nullptr;
    TPaneSplitter* Splitter1 = nullptr;
    QPlainTextEdit* eResult = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* mnuFile = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuAction = nullptr;
    QAction* mnuSendText = nullptr;
    QAction* mnuSendFile = nullptr;
    QAction* N1 = nullptr;
    QAction* mnuClear = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CreateMenu();
    void ApplyScaledFont();
    void LayOutClientArea();
    void AppendResultEntry(std::u16string_view entry);
    void ShowErrorBox(const std::string& text);
    // Runs a handler; an exception that leaves it becomes the error box (EAbort: nothing).
    void Guarded(void (TMainForm::*handler)()) noexcept;
    int Scaled(int designed) const;

    // Hands the transport's demand for credentials to the window's dialogs.
    class TCredentialsPrompt : public ICredentialsProvider {
      public:
        explicit TCredentialsPrompt(TMainForm& form) : form_(form) {}
        std::optional<TCredentials> AskCredentials(const std::string& address,
                                                   const std::string& realm,
                                                   bool forProxy) override;

      private:
        TMainForm& form_;
    };

    TClientArea* clientArea_ = nullptr;
    int textHeight_ = 16;
    TTriggerCall triggerCall_;
    std::unique_ptr<IFormDialogs> dialogs_;
    TCredentialsPrompt credentialsPrompt_{*this};
    std::string settingsFileName_;
    QString lastFileName_;
    bool shownOnce_ = false;
    bool quitRequested_ = false;
};

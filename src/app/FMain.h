// The main window: the address box, the input pane, the result pane, the menu and the commands
// Send text, Send file, Clear and Exit.
#pragma once

#include <QCursor>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/CredentialsMemory.h"
#include "app/FMainDialogs.h"
#include "app/FMainSplitter.h"
#include "app/Keyring.h"
#include "app/SendRunner.h"
#include "common/SendControl.h"
#include "service/TriggerCall.h"
#include "settings/SettingsLocation.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class TClientArea;
class THistoryWindow;

class TMainForm : public QMainWindow {
    Q_OBJECT
  public:
    // One call of ExecuteTrigger, on the send's worker thread: CallTrigger, with the dialogs'
    // credentials prompt, unless replaced.
    using TTriggerCall = std::function<TriggerOutcome(
        const std::string& address, std::u16string_view text, TSendControl& control)>;

    explicit TMainForm(QWidget* parent = nullptr);
    ~TMainForm() override;

    void SetTriggerCall(TTriggerCall call);
    void SetDialogs(std::unique_ptr<IFormDialogs> dialogs);
    // Where credentials are kept beyond this window when the user asks; by default the desktop's
    // Secret Service. Before the first send: a running send's prompt holds the one it was given.
    void SetKeyring(std::unique_ptr<IKeyring> keyring);
    // The settings files that FormShow reads and FormClose writes; by default the ones that
    // CurrentSettingsFiles() gives for this executable.
    void SetSettingsFiles(TSettingsFiles files);
    // One file for both, as beside the executable.
    void SetSettingsFileName(std::string fileName);
    // The address that FormShow puts in the box instead of the stored one (quorvane --address).
    void SetStartAddress(QString address);
    // The send journal that the History window reads; empty (the default) when sends are not
    // journaled.
    void SetJournalFileName(std::string fileName);

    // Starts a call of ExecuteTrigger with `text` at the address in eAddress, on a worker
    // thread. When it ends, its outcome is appended to the result log, or what it raised is shown
    // in the error box, having appended nothing; a cancelled send shows nothing. Does nothing
    // while another send runs.
    void SendToTrigger(std::u16string_view text);

    // From the start of a send until its entries are all in the log.
    bool Sending() const { return sends_.Running() || !entriesToAppend_.empty(); }
    // Ends the running send as if it had never been started: nothing is logged or shown.
    void CancelSend();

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
    void mnuCancelSendClick();
    void mnuConnectionClick();
    void mnuHistoryClick();

    // The History window, once it has been opened.
    THistoryWindow* HistoryWindow() const { return historyWindow_; }
    // Reads the journal afresh into the History window when it is open: for a send's end, once
    // its end record is written.
    void RefreshHistory();
    // Puts `text` into the input pane in place of what it holds (an edit that can be undone),
    // and brings the window forward with the pane's focus: a text to send again, never sent here.
    void FillInputPane(const QString& text);

    QWidget* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* eAddress = nullptr;
    QPushButton* btnSendText = nullptr;
    QPushButton* btnSendFile = nullptr;
    QPushButton* btnCancel = nullptr;  // shown only while a send runs
    QPlainTextEdit* eText = nullptr;
    TPaneSplitter* Splitter1 = nullptr;
    QPlainTextEdit* eResult = nullptr;
    QMenuBar* MainMenu1 = nullptr;
    QMenu* mnuFile = nullptr;
    QAction* mnuConnection = nullptr;
    QAction* mnuHistory = nullptr;
    QAction* N2 = nullptr;
    QAction* mnuExit = nullptr;
    QMenu* mnuAction = nullptr;
    QAction* mnuSendText = nullptr;
    QAction* mnuSendFile = nullptr;
    QAction* mnuCancelSend = nullptr;
    QAction* N1 = nullptr;
    QAction* mnuClear = nullptr;
    QLabel* lblSendStatus = nullptr;
    QProgressBar* pbSend = nullptr;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CreateMenu();
    void CreateStatusBar();
    void ApplyScaledFont();
    void LayOutClientArea();
    // Appends the entries to the log, each followed by CR LF. A large entry goes in a slice at a
    // time, one turn of the event loop each, so that the window keeps answering meanwhile.
    void AppendResultEntries(std::vector<WideString> entries);
    void AppendPendingSlice();
    void DropPendingEntries();
    void InsertAtLogEnd(std::u16string_view text, bool placeCaret);
    // The text that a send sends, made on its worker thread.
    using TTextSource = std::function<std::u16string(TSendControl& control)>;
    void StartSend(TTextSource textSource);
    void EndSend(TSendEnd end);
    void ShowSending(bool sending);
    void ShowCancellable(bool cancellable);
    void ShowSendProgress();
    // `details` (may be empty) goes behind the box's "Show Details…" button.
    void ShowErrorBox(const std::string& text, const std::string& details = {});
    // Runs a handler; an exception that leaves it becomes the error box (EAbort: nothing).
    void Guarded(void (TMainForm::*handler)()) noexcept;
    // Shows what `handler` raised in the error box.
    void Guarded(const std::function<void()>& handler) noexcept;
    int Scaled(int designed) const;
    // On the send's worker: when the client certificate's key or PKCS#12 file is encrypted, puts
    // the passphrase that opens it into `options`, asked for on the window's thread unless one
    // opened it before. Raises EAbort when the user cancels the prompt, and what the file check
    // raises for a passphrase typed that does not open it.
    void OpenClientCertificate(TConnectionOptions& options, TSendControl& control);

    TClientArea* clientArea_ = nullptr;
    int textHeight_ = 16;
    TTriggerCall triggerCall_;
    std::unique_ptr<IFormDialogs> dialogs_;
    std::unique_ptr<IKeyring> keyring_;
    // The credentials that worked, for the later sends of this window; never written anywhere.
    TCredentialsMemory credentialsMemory_;
    TSettingsFiles settingsFiles_;
    std::optional<QString> startAddress_;
    std::string journalFileName_;
    THistoryWindow* historyWindow_ = nullptr;
    // The stored address as FormShow read it; FormClose writes only an address that differs.
    std::optional<QString> addressAsRead_;
    QString lastFileName_;
    bool shownOnce_ = false;
    bool quitRequested_ = false;
    TSendRunner sends_{[this](TSendEnd end) { EndSend(std::move(end)); }};
    std::deque<WideString> entriesToAppend_;
    size_t appendedOfFirst_ = 0;  // of entriesToAppend_.front()
    QTimer appendTimer_;
    QTimer sendProgressTimer_;
    struct TSavedCursor {
        QWidget* Widget;
        QCursor Cursor;
    };
    std::vector<TSavedCursor> cursorsBeforeSend_;
    // Passphrases that opened a client key or PKCS#12 file, by file name, kept in memory for the
    // window's life so that it asks once; never written anywhere. Sends' workers use them.
    std::mutex passphrasesLock_;
    std::map<std::string, std::string> passphrases_;
};

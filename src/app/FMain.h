// The main window: the address box, the input pane, the result pane, the menu and the commands
// Send text, Send file, Clear and Exit.
#pragma once

#include <QCursor>
#include <QMainWindow>
#include <QString>
#include <QTimer>
#include <QUrl>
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
#include "app/ResultLog.h"
#include "app/SendRunner.h"
#include "common/SendControl.h"
#include "journal/JournalSettings.h"
#include "journal/SendJournal.h"
#include "service/TriggerCall.h"
#include "settings/RecentAddresses.h"
#include "settings/SettingsLocation.h"
#include "settings/WindowSettings.h"

class QAction;
class QCompleter;
class QLabel;
class QLineEdit;
class QMenu;
class QMenuBar;
class QPlainTextEdit;
class QPoint;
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
    // The clock that the sends' own times are read from; the steady clock unless set.
    void SetSendClock(TSendClock clock);

    // Starts a call of ExecuteTrigger with `text` at the address in eAddress, on a worker
    // thread. When it ends, its outcome is appended to the result log, or what it raised is shown
    // in the error box, having appended nothing; a cancelled send shows nothing. Does nothing
    // while another send runs.
    void SendToTrigger(std::u16string_view text);

    // From the start of a send until its entries are all in the log.
    bool Sending() const { return sends_.Running() || resultLog_->Showing(); }
    // Ends the running send as if it had never been started: nothing is logged or shown.
    void CancelSend();

    // The whole result log, every entry followed by CR LF, as Save log writes it.
    QString ResultLog() const;
    // The result pane's text, every line break as CR LF: the log itself, but for a large entry,
    // which the pane shows cut.
    QString ShownLog() const;

    // The journal the window's sends are written to, as the settings have it now: beside the
    // program or in the user's state folder, or the one set; "" when it is off.
    std::string JournalFileName() const;
    // Journals the sends in `fileName` instead ("": none), whatever the settings say.
    void SetJournalFileName(std::string fileName);
    // How long a journal record waits for the journal's lock before it is given up.
    void SetJournalLockWait(std::chrono::milliseconds wait);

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
    void mnuAboutClick();
    void mnuSaveLogClick();
    // Copies the log entry that holds the result pane's caret, whole, to the clipboard.
    void mnuCopyEntryClick();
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
    QAction* mnuSaveLog = nullptr;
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
    QMenu* mnuHelp = nullptr;
    QAction* mnuAbout = nullptr;
    QAction* mnuCopyEntry = nullptr;  // in the result pane's context menu
    QLabel* lblSendStatus = nullptr;
    QProgressBar* pbSend = nullptr;

    QLabel* lblJournalProblem = nullptr;  // made when the journal first cannot be written

  signals:
    // A send's end is in the journal, or could not be written (after its start, also for a send
    // the window dropped).
    void SendJournaled();

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CreateMenu();
    void CreateStatusBar();
    // The window's background and the result pane's in the palette's button colour, taken
    // again whenever the application's palette changes (a desktop switching to a dark theme).
    void ApplyPaneColours();
    // The recent addresses offered in the address box (FMainRemembered.cpp).
    void CreateAddressCompleter();
    // Offers every recent address, as Down arrow in the address box does; false when there is
    // none to offer or the list already shows.
    bool OfferRecentAddresses();
    void RememberAddress(const QString& address);
    // The recent addresses, size, place and pane border of the last run: read when the window
    // is first shown, written at an orderly close.
    void RestoreRemembered();
    void SaveRemembered();
    TWindowPlace CurrentPlace() const;
    void CreateResultLogCommands();
    void ApplyScaledFont();
    void LayOutClientArea();
    // Appends the entries to the log, each followed by CR LF. A large entry goes into the pane a
    // slice at a time, one turn of the event loop each, so that the window keeps answering.
    void AppendResultEntries(std::vector<WideString> entries);
    void DropPendingEntries();
    void ShowResultContextMenu(const QPoint& position);
    void CopyEntryAt(int position);
    // The text that a send sends, made on its worker thread.
    using TTextSource = std::function<std::u16string(TSendControl& control)>;
    // `name` is the send's name in the journal: "input pane" or the file's name.
    void StartSend(TTextSource textSource, const std::string& name);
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
    // Sends the text of the file, read and decoded on the send's worker.
    void SendFileNamed(const QString& fileName);
    // Takes a drag of files over any part of the window, and on the drop asks to send the one
    // dropped (FileDrop); true when `event` was such a drag's.
    bool FilterFileDrag(QObject* watched, QEvent* event);
    void FileDrop(const QList<QUrl>& urls);
    // The journal for a send starting now, made anew when the settings changed; none when off.
    std::shared_ptr<TSendJournal> JournalForSend();
    std::string JournalFileOf(const TJournalSettings& settings) const;
    // Writes the end of the send that started last, once.
    void JournalEnd(const TSendEnd& end);
    // The end of a send that the window cancelled and dropped while closing: it may have reached
    // the service.
    void JournalDroppedSend(std::chrono::steady_clock::duration took);
    void ShowJournalProblem(const std::string& message);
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
    THistoryWindow* historyWindow_ = nullptr;
    // The stored address as FormShow read it; FormClose writes only an address that differs.
    std::optional<QString> addressAsRead_;
    TRecentAddresses recentAddresses_;
    QCompleter* addressCompleter_ = nullptr;
    // The window's place as the file held it, and as the window took it, when first shown.
    std::optional<TStoredWindowPlace> placeAsRead_;
    std::optional<TWindowPlace> placeAtShow_;
    QString lastFileName_;
    bool shownOnce_ = false;
    bool quitRequested_ = false;
    TSendRunner sends_{[this](TSendEnd end) { EndSend(std::move(end)); }};
    std::unique_ptr<TResultLog> resultLog_;  // made with eResult
    QString lastSaveFolder_;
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
    std::optional<std::string> journalFileName_;
    std::shared_ptr<TSendJournal> journal_;
    std::chrono::milliseconds journalLockWait_ = TSendJournal::kLockWait;
    // The journal of the send that started last, and its start once the worker wrote it.
    std::shared_ptr<TSendJournal> sendJournal_;
    std::shared_ptr<std::optional<TJournalSend>> journaledSend_;
};

// The window's sends: starting one on its worker, the status bar that follows it, cancelling it,
// and what its end shows.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSizeGrip>
#include <QStatusBar>

#include "app/FMain.h"
#include "app/SendStatusText.h"
#include "common/SendDetails.h"

namespace {

constexpr int kProgressBarWidth = 150;
// The status bar shows a running send's progress at most this often.
constexpr std::chrono::milliseconds kProgressInterval{100};

TSendEndKind KindOf(const TSendEnd& end) {
    if (end.Outcome) return end.Outcome->Result == 0 ? TSendEndKind::Ok : TSendEndKind::ErrorResult;
    return end.Failure ? TSendEndKind::Failed : TSendEndKind::Cancelled;
}

// Only a send that reached the exchange has details worth a button; one that failed before (a
// file that cannot be read, an invalid address) has its whole story in the message.
std::string DetailsText(const TSendDetails& details) {
    return details.Address.empty() ? std::string() : SendDetailsText(details);
}

}  // namespace

void TMainForm::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar1"));
    bar->setAccessibleName(QStringLiteral("Status"));
    if (auto* grip = bar->findChild<QSizeGrip*>())
        grip->setAccessibleName(QStringLiteral("Resize the window"));
    lblSendStatus = new QLabel(bar);
    lblSendStatus->setObjectName(QStringLiteral("lblSendStatus"));
    lblSendStatus->setAccessibleName(QStringLiteral("Send status"));
    bar->addWidget(lblSendStatus, 1);
    pbSend = new QProgressBar(bar);
    pbSend->setObjectName(QStringLiteral("pbSend"));
    pbSend->setAccessibleName(QStringLiteral("Send progress"));
    pbSend->setRange(0, 1000);
    pbSend->setTextVisible(false);
    pbSend->setFixedWidth(Scaled(kProgressBarWidth));
    pbSend->setVisible(false);
    bar->addPermanentWidget(pbSend);

    sendProgressTimer_.setInterval(kProgressInterval);
    connect(&sendProgressTimer_, &QTimer::timeout, this, [this] { ShowSendProgress(); });
}

void TMainForm::SetSendClock(TSendClock clock) {
    sends_.SetClock(std::move(clock));
}

void TMainForm::StartSend(TTextSource textSource, const std::string& name) {
    if (sends_.Running()) return;
    std::shared_ptr<TSendJournal> journal = JournalForSend();
    auto journaled = std::make_shared<std::optional<TJournalSend>>();
    // The send takes the address as it is now; a change in the box takes effect at the next one.
    const bool started = sends_.Start(
        [call = triggerCall_, address = eAddress->text().toStdString(),
         textSource = std::move(textSource), journal, journaled, name](TSendControl& control) {
            std::u16string text;
            try {
                text = textSource(control);
            } catch (...) {
                // A file that could not be read is journaled too, as never sent.
                if (journal) *journaled = journal->Start(address, name, std::nullopt);
                throw;
            }
            // In the journal before the request can leave.
            if (journal) *journaled = journal->Start(address, name, text);
            control.ThrowIfCancelled();
            return call(address, text, control);
        });
    if (!started) return;
    // When it starts: an address whose service is down just now is still one to come back to.
    RememberAddress(eAddress->text());
    sendJournal_ = std::move(journal);
    journaledSend_ = std::move(journaled);
    ShowSending(true);
    ShowSendProgress();
}

void TMainForm::CancelSend() {
    sends_.Cancel();
}

void TMainForm::EndSend(TSendEnd end) {
    JournalEnd(end);
    const TSendEndKind kind = KindOf(end);
    lblSendStatus->setText(QString::fromStdString(
        EndedStatusText(kind, end.Outcome ? end.Outcome->Result : 0, end.Took)));
    if (end.Outcome) {
        // Nothing is left to cancel; the send ends once its entries are in the log.
        ShowCancellable(false);
        AppendResultEntries(TriggerLogEntries(std::move(*end.Outcome)));
        return;
    }
    ShowSending(false);
    if (end.Failure) {
        const std::string details = DetailsText(end.Details);
        Guarded([&] { ShowErrorBox(*end.Failure, details); });
    }
}

// While a send runs, only what cannot start a second one stays usable.
void TMainForm::ShowSending(bool sending) {
    for (QWidget* button : {btnSendText, btnSendFile}) button->setEnabled(!sending);
    for (QAction* item : {mnuSendText, mnuSendFile}) item->setEnabled(!sending);
    ShowCancellable(sending);
    if (sending) {
        cursorsBeforeSend_.clear();
        for (QWidget* pane : {eText->viewport(), eResult->viewport()}) {
            cursorsBeforeSend_.push_back({pane, pane->cursor()});
            pane->setCursor(Qt::BusyCursor);
        }
    } else {
        for (const TSavedCursor& saved : cursorsBeforeSend_) saved.Widget->setCursor(saved.Cursor);
        cursorsBeforeSend_.clear();
    }
}

// The cancel controls and the progress shown while the exchange runs.
void TMainForm::ShowCancellable(bool cancellable) {
    mnuCancelSend->setEnabled(cancellable);
    btnCancel->setVisible(cancellable);
    if (cancellable) {
        sendProgressTimer_.start();
    } else {
        sendProgressTimer_.stop();
        pbSend->setVisible(false);
    }
}

void TMainForm::ShowSendProgress() {
    const TSendProgress progress = sends_.Progress();
    const std::optional<TSendPrompt> prompt = sends_.Prompt();
    lblSendStatus->setText(
        QString::fromStdString(RunningStatusText(progress, prompt, sends_.Elapsed())));
    const std::optional<int> permille = prompt ? std::nullopt : ProgressPermille(progress);
    if (permille) pbSend->setValue(*permille);
    pbSend->setVisible(permille.has_value());
}

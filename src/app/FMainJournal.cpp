// The window's sends in the send journal: which journal, the end record of each send, and the
// status bar's word when the journal cannot be written.
#include <QLabel>
#include <QStatusBar>

#include "app/FMain.h"
#include "app/HistoryWindow.h"
#include "app/PostTo.h"
#include "journal/JournalLocation.h"

std::string TMainForm::JournalFileName() const {
    return JournalFileOf(ReadJournalSettings(settingsFiles_));
}

void TMainForm::SetJournalFileName(std::string fileName) {
    journalFileName_ = std::move(fileName);
    if (historyWindow_) historyWindow_->SetJournalFile(JournalFileName());
}

std::string TMainForm::JournalFileOf(const TJournalSettings& settings) const {
    if (journalFileName_) return *journalFileName_;
    return settings.Enabled ? CurrentJournalFile() : std::string();
}

std::shared_ptr<TSendJournal> TMainForm::JournalForSend() {
    // Read for each send, as the connection settings are: a change applies to the next send.
    const TJournalSettings settings = ReadJournalSettings(settingsFiles_);
    const std::string file = JournalFileOf(settings);
    if (file.empty()) {
        journal_.reset();
        return nullptr;
    }
    if (!journal_ || journal_->File() != file || journal_->KeepTexts() != settings.KeepTexts) {
        // Told on a send's worker, or here; the window's thread shows it. The window outlives
        // every send's worker, and so every record written for it.
        const auto tell = [this](const std::string& message) {
            PostTo(this, [this, message] { ShowJournalProblem(message); });
        };
        journal_ = std::make_shared<TSendJournal>(
            file, "quorvane", tell,
            TSendJournal::TOptions{.KeepTexts = settings.KeepTexts, .LockWait = journalLockWait_});
    }
    return journal_;
}

void TMainForm::SetJournalLockWait(std::chrono::milliseconds wait) {
    journalLockWait_ = wait;
    journal_.reset();
}

void TMainForm::JournalEnd(const TSendEnd& end) {
    const auto journaled = std::move(journaledSend_);
    const auto journal = std::move(sendJournal_);
    if (!journal || !journaled || !*journaled) return;
    // Written by the journal's own thread: a journal on a slow disk, or locked by another
    // process, must not hold the window. The window outlives its journal, and so the call.
    journal->EndSoon(**journaled, end, [this] { PostTo(this, [this] { emit SendJournaled(); }); });
}

void TMainForm::JournalDroppedSend(std::chrono::steady_clock::duration took) {
    TSendEnd dropped;
    // Whether the request had left when the send was cancelled is not known here.
    dropped.Delivery = TDelivery::Unknown;
    dropped.Took = took;
    JournalEnd(dropped);
}

void TMainForm::ShowJournalProblem(const std::string& message) {
    if (!lblJournalProblem) {
        lblJournalProblem = new QLabel(statusBar());
        lblJournalProblem->setObjectName(QStringLiteral("lblJournalProblem"));
        lblJournalProblem->setAccessibleName(QStringLiteral("Journal problem"));
        // A long path must not widen the window: the label takes what room there is.
        lblJournalProblem->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        statusBar()->addPermanentWidget(lblJournalProblem, 1);
    }
    QString text = QString::fromStdString(message);
    if (!text.isEmpty()) text[0] = text[0].toUpper();
    lblJournalProblem->setText(text);
    lblJournalProblem->setToolTip(text);
}

// The main window's way to the History window, and back from it with a text to send again.
#include <QApplication>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

#include "app/FMain.h"
#include "app/HistoryWindow.h"

void TMainForm::mnuHistoryClick() {
    if (!historyWindow_) {
        // A window of its own that stays with the main window and goes with it.
        historyWindow_ = new THistoryWindow(this);
        historyWindow_->setFont(QApplication::font());
        connect(historyWindow_, &THistoryWindow::SendAgain, this,
                [this](const QString& text) { FillInputPane(text); });
    }
    // Read afresh at every opening: the settings may have turned the journal off or on.
    historyWindow_->SetJournalFile(JournalFileName());
    historyWindow_->show();
    historyWindow_->raise();
    historyWindow_->activateWindow();
}

void TMainForm::RefreshHistory() {
    if (historyWindow_ && historyWindow_->isVisible()) historyWindow_->Reload();
}

void TMainForm::FillInputPane(const QString& text) {
    QTextCursor cursor(eText->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.endEditBlock();
    eText->setTextCursor(cursor);
    raise();
    activateWindow();
    eText->setFocus(Qt::OtherFocusReason);
}

// The window's result log: a send's entries appended, the log saved to a file, an entry copied
// whole.
#include <QAction>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <memory>

#include "app/FMain.h"
#include "app/TextFileSave.h"

namespace {

// One log a day is what an operator keeps; the date tells them apart.
QString DefaultLogFileName() {
    return QStringLiteral("quorvane-log-%1.txt").arg(QDate::currentDate().toString(Qt::ISODate));
}

}  // namespace

void TMainForm::CreateResultLogCommands() {
    mnuCopyEntry = new QAction(QStringLiteral("Copy entry"), eResult);
    mnuCopyEntry->setObjectName(QStringLiteral("mnuCopyEntry"));
    mnuCopyEntry->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    mnuCopyEntry->setShortcutContext(Qt::WidgetShortcut);
    eResult->addAction(mnuCopyEntry);
    connect(mnuCopyEntry, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuCopyEntryClick); });

    eResult->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(eResult, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& position) { ShowResultContextMenu(position); });
}

void TMainForm::AppendResultEntries(std::vector<WideString> entries) {
    resultLog_->Append(std::move(entries));
}

void TMainForm::DropPendingEntries() {
    resultLog_->StopShowing();
}

QString TMainForm::ResultLog() const {
    return resultLog_->Text();
}

void TMainForm::mnuSaveLogClick() {
    const QString folder = lastSaveFolder_.isEmpty() ? QDir::homePath() : lastSaveFolder_;
    const std::optional<QString> chosen = dialogs_->AskSaveFileName(
        this, QString::fromLatin1(kTextFileFilter), QDir(folder).filePath(DefaultLogFileName()));
    if (!chosen) return;
    resultLog_->SaveAs(*chosen);
    lastSaveFolder_ = QFileInfo(*chosen).absolutePath();
}

void TMainForm::mnuCopyEntryClick() {
    CopyEntryAt(eResult->textCursor().selectionStart());
}

void TMainForm::CopyEntryAt(int position) {
    const std::optional<QString> entry = resultLog_->EntryAt(position);
    if (entry) QGuiApplication::clipboard()->setText(*entry);
}

// The pane's own menu (Copy, Select All) and Copy entry for the entry clicked on. The position is
// in the pane's viewport, as a scroll area reports it.
void TMainForm::ShowResultContextMenu(const QPoint& position) {
    const std::unique_ptr<QMenu> menu(eResult->createStandardContextMenu(position));
    const int clicked = eResult->cursorForPosition(position).position();
    menu->addSeparator();
    QAction* copyEntry = menu->addAction(mnuCopyEntry->text());
    copyEntry->setShortcut(mnuCopyEntry->shortcut());
    copyEntry->setEnabled(resultLog_->EntryAt(clicked).has_value());
    connect(copyEntry, &QAction::triggered, this,
            [this, clicked] { Guarded([this, clicked] { CopyEntryAt(clicked); }); });
    menu->exec(eResult->viewport()->mapToGlobal(position));
}

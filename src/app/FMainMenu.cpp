// The window's menu bar: its menus and items, their shortcuts, and the commands they run.
#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>

#include "app/FMain.h"
#include "app/MenuHotkeys.h"

void TMainForm::CreateMenu() {
    MainMenu1 = menuBar();
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    MainMenu1->setAccessibleName(QStringLiteral("Menu"));
    // Menus use the system's menu font, not the window's.
    MainMenu1->setFont(QApplication::font(MainMenu1));

    mnuFile = MainMenu1->addMenu(QStringLiteral("&File"));
    mnuFile->setObjectName(QStringLiteral("mnuFile"));
    // No ampersand: the automatic hotkeys give it one, as they do the Action items.
    mnuSaveLog = mnuFile->addAction(QStringLiteral("Save log..."));
    mnuSaveLog->setObjectName(QStringLiteral("mnuSaveLog"));
    mnuConnection = mnuFile->addAction(QStringLiteral("Connection..."));
    mnuConnection->setObjectName(QStringLiteral("mnuConnection"));
    mnuHistory = mnuFile->addAction(QStringLiteral("History..."));
    mnuHistory->setObjectName(QStringLiteral("mnuHistory"));
    // The menu shows the key beside the caption; the caption itself gets its hotkey as the
    // others do.
    mnuHistory->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    N2 = mnuFile->addSeparator();
    N2->setObjectName(QStringLiteral("N2"));
    mnuExit = mnuFile->addAction(QStringLiteral("E&xit"));
    mnuExit->setObjectName(QStringLiteral("mnuExit"));

    mnuAction = MainMenu1->addMenu(QStringLiteral("&Action"));
    mnuAction->setObjectName(QStringLiteral("mnuAction"));
    mnuSendText = mnuAction->addAction(QStringLiteral("Send text"));
    mnuSendText->setObjectName(QStringLiteral("mnuSendText"));
    // Sends from anywhere in the window, either Enter key; Enter alone stays a line break in the
    // input pane. The menu shows the first.
    mnuSendText->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    mnuSendFile = mnuAction->addAction(QStringLiteral("Send file"));
    mnuSendFile->setObjectName(QStringLiteral("mnuSendFile"));
    mnuCancelSend = mnuAction->addAction(QStringLiteral("Cancel send"));
    mnuCancelSend->setObjectName(QStringLiteral("mnuCancelSend"));
    // Esc reaches the window only when no dialog is open; the item is enabled only during a send.
    mnuCancelSend->setShortcut(QKeySequence(Qt::Key_Escape));
    mnuCancelSend->setEnabled(false);
    N1 = mnuAction->addSeparator();
    N1->setObjectName(QStringLiteral("N1"));
    mnuClear = mnuAction->addAction(QStringLiteral("&Clear"));
    mnuClear->setObjectName(QStringLiteral("mnuClear"));

    mnuHelp = MainMenu1->addMenu(QStringLiteral("&Help"));
    mnuHelp->setObjectName(QStringLiteral("mnuHelp"));
    mnuAbout = mnuHelp->addAction(QStringLiteral("About Quorvane"));
    mnuAbout->setObjectName(QStringLiteral("mnuAbout"));

    for (QMenu* submenu : {mnuFile, mnuAction, mnuHelp}) {
        connect(submenu, &QMenu::aboutToShow, this, [submenu] {
            const QList<QAction*> actions = submenu->actions();
            std::vector<TMenuItemCaption> items;
            items.reserve(actions.size());
            for (const QAction* action : actions) {
                items.push_back(
                    {action->text().toStdU16String(), action->isVisible(), action->isSeparator()});
            }
            const std::vector<std::u16string> captions = WithAutomaticHotkeys(items);
            for (qsizetype i = 0; i < actions.size(); ++i) {
                if (items[i].Caption != captions[i]) {
                    actions[i]->setText(QString::fromStdU16String(captions[i]));
                }
            }
        });
    }

    connect(mnuSaveLog, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuSaveLogClick); });
    connect(mnuConnection, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuConnectionClick); });
    connect(mnuHistory, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuHistoryClick); });
    connect(mnuExit, &QAction::triggered, this, [this] { Guarded(&TMainForm::mnuExitClick); });
    connect(mnuSendText, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuSendTextClick); });
    connect(mnuSendFile, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuSendFileClick); });
    connect(mnuCancelSend, &QAction::triggered, this,
            [this] { Guarded(&TMainForm::mnuCancelSendClick); });
    connect(mnuClear, &QAction::triggered, this, [this] { Guarded(&TMainForm::mnuClearClick); });
    connect(mnuAbout, &QAction::triggered, this, [this] { Guarded(&TMainForm::mnuAboutClick); });
}

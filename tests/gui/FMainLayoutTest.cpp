// What the window shows: captions, menu and hotkeys, focus order, and the layout after scaling.
#include <QAction>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStatusBar>

#include "FMainTestSupport.h"

namespace {

// Windows' rounding multiply-divide, for the expected sizes.
int MulDiv(int value, int numerator, int denominator) {
    return (value * numerator + denominator / 2) / denominator;
}

QRect InClientArea(const TMainForm& form, const QWidget* control) {
    return QRect(control->mapTo(form.centralWidget(), QPoint(0, 0)), control->size());
}

TEST_F(MainFormTest, CaptionsAndSettingsOfTheControls) {
    EXPECT_EQ(form->windowTitle(), "Quorvane");
    EXPECT_EQ(form->Label1->text(), "Address:");
    EXPECT_EQ(form->eAddress->text(), "http://localhost:50002/");
    EXPECT_EQ(form->btnSendText->text(), "Send text");
    EXPECT_EQ(form->btnSendFile->text(), "Send file");
    for (const QPushButton* button : {form->btnSendText, form->btnSendFile}) {
        EXPECT_FALSE(button->isDefault());
        EXPECT_FALSE(button->autoDefault());
    }

    EXPECT_EQ(form->eText->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_FALSE(form->eText->isReadOnly());
    EXPECT_EQ(form->eResult->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_TRUE(form->eResult->isReadOnly());
    EXPECT_EQ(form->eResult->palette().color(QPalette::Base),
              form->eResult->palette().color(QPalette::Button));
    for (const QPlainTextEdit* pane : {form->eText, form->eResult}) {
        EXPECT_EQ(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        EXPECT_EQ(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }

    EXPECT_EQ(form->Splitter1->orientation(), Qt::Vertical);
    EXPECT_FALSE(form->Splitter1->opaqueResize());
    EXPECT_TRUE(form->Splitter1->isCollapsible(0));
    EXPECT_FALSE(form->Splitter1->isCollapsible(1));
}

TEST_F(MainFormTest, TheAddressBoxTakesLongAddresses) {
    const QString longAddress(100000, QLatin1Char('a'));
    form->eAddress->setText(longAddress);
    EXPECT_EQ(form->eAddress->text(), longAddress);
}

TEST_F(MainFormTest, MenuCaptionsAndAutomaticHotkeys) {
    const QList<QAction*> bar = form->MainMenu1->actions();
    ASSERT_EQ(bar.size(), 3);
    EXPECT_EQ(bar[0]->text(), "&File");
    EXPECT_EQ(bar[1]->text(), "&Action");
    EXPECT_EQ(bar[2]->text(), "&Help");
    EXPECT_EQ(form->mnuFile->actions(),
              (QList<QAction*>{form->mnuSaveLog, form->mnuConnection, form->mnuHistory, form->N2,
                               form->mnuExit}));
    EXPECT_TRUE(form->N2->isSeparator());
    EXPECT_EQ(form->mnuAction->actions(),
              (QList<QAction*>{form->mnuSendText, form->mnuSendFile, form->mnuCancelSend, form->N1,
                               form->mnuClear}));
    EXPECT_TRUE(form->N1->isSeparator());

    EXPECT_EQ(form->mnuSendText->text(), "Send text");
    EXPECT_EQ(form->mnuSendFile->text(), "Send file");
    form->show();
    for (QMenu* menu : {form->mnuFile, form->mnuAction}) {
        menu->popup(form->mapToGlobal(QPoint(0, 0)));
        menu->hide();
    }
    EXPECT_EQ(form->mnuExit->text(), "E&xit");
    EXPECT_EQ(form->mnuSaveLog->text(), "&Save log...");
    EXPECT_EQ(form->mnuConnection->text(), "&Connection...");
    EXPECT_EQ(form->mnuHistory->text(), "&History...") << "the key beside it is no part of it";
    EXPECT_EQ(form->mnuSendText->text(), "&Send text");
    EXPECT_EQ(form->mnuSendFile->text(), "S&end file");
    EXPECT_EQ(form->mnuCancelSend->text(), "C&ancel send") << "C is taken by Clear";
    EXPECT_EQ(form->mnuClear->text(), "&Clear");
    for (const QAction* item : {form->mnuSaveLog, form->mnuConnection, form->mnuExit,
                                form->mnuSendFile, form->mnuClear}) {
        EXPECT_TRUE(item->shortcut().isEmpty()) << item->text().toStdString();
    }
    EXPECT_EQ(form->mnuSendText->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_EQ(form->mnuCancelSend->shortcut(), QKeySequence(Qt::Key_Escape));
    EXPECT_EQ(form->mnuHistory->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_H));
    EXPECT_FALSE(form->mnuCancelSend->isEnabled()) << "no send runs";
}

TEST_F(MainFormTest, TabMovesTheFocusInTheDesignedOrder) {
    form->show();
    QApplication::setActiveWindow(form.get());
    form->eAddress->setFocus();
    const std::vector<QWidget*> order = {form->btnSendText, form->btnSendFile, form->eText,
                                         form->eResult, form->eAddress};
    for (QWidget* expected : order) {
        QWidget* current = form->focusWidget();
        ASSERT_NE(current, nullptr);
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
        QApplication::sendEvent(current, &tab);
        EXPECT_EQ(form->focusWidget(), expected) << "after " << current->objectName().toStdString();
    }
    EXPECT_EQ(form->eText->toPlainText(), "") << "Tab must not go into the input pane";
}

TEST_F(MainFormTest, TheLayoutFollowsTheDesignScaledByTheTextHeight) {
    form->show();
    QApplication::processEvents();

    // The font: 13 pixels at 120 dpi, scaled to this screen; the sizes follow its text height.
    const int dpi = qRound(form->screen()->logicalDotsPerInchY());
    EXPECT_EQ(form->font().pixelSize(), MulDiv(13, dpi, 120));
    const int textHeight = QFontMetrics(form->font()).height();
    ASSERT_EQ(form->TextHeight(), textHeight);
    EXPECT_EQ(form->eAddress->font(), form->font());
    const auto s = [textHeight](int designed) { return MulDiv(designed, textHeight, 16); };

    // The status bar's height comes out of the result pane.
    const int width = s(670);
    const int statusHeight = form->statusBar()->height();
    EXPECT_GT(statusHeight, 0);
    EXPECT_EQ(form->centralWidget()->size(), QSize(width, s(449) - statusHeight));
    EXPECT_EQ(InClientArea(*form, form->Panel1), QRect(0, 0, width, s(81)));
    EXPECT_EQ(form->Label1->pos(), QPoint(s(15), s(13)));
    EXPECT_EQ(form->Label1->size(), form->Label1->sizeHint()) << "sized to its text";
    EXPECT_EQ(form->eAddress->geometry(), QRect(s(72), s(10), s(521), s(24)));
    EXPECT_EQ(form->btnSendText->geometry(), QRect(s(72), s(45), s(89), s(25)));
    EXPECT_EQ(form->btnSendFile->geometry(), QRect(s(167), s(45), s(89), s(25)));

    // Top-aligned strips stack from the top; the result pane takes what is left.
    const int textTop = s(81);
    const int handleTop = textTop + s(168);
    const int resultTop = handleTop + s(6);
    EXPECT_EQ(InClientArea(*form, form->eText), QRect(0, textTop, width, s(168)));
    EXPECT_EQ(form->Splitter1->handleWidth(), s(6));
    EXPECT_EQ(InClientArea(*form, form->Splitter1->handle(1)), QRect(0, handleTop, width, s(6)));
    EXPECT_EQ(InClientArea(*form, form->eResult),
              QRect(0, resultTop, width, s(449) - statusHeight - resultTop));
    EXPECT_EQ(form->eText->minimumHeight(), s(30));
    EXPECT_EQ(form->eResult->minimumHeight(), s(30));

    // Resizing changes only the result pane's height and the full widths.
    const QRect address = form->eAddress->geometry();
    form->resize(form->width() + 50, form->height() + 100);
    QApplication::processEvents();
    EXPECT_EQ(form->eAddress->geometry(), address);
    EXPECT_EQ(form->btnSendText->geometry(), QRect(s(72), s(45), s(89), s(25)));
    EXPECT_EQ(InClientArea(*form, form->Panel1), QRect(0, 0, width + 50, s(81)));
    EXPECT_EQ(InClientArea(*form, form->eText), QRect(0, textTop, width + 50, s(168)));
    EXPECT_EQ(InClientArea(*form, form->eResult),
              QRect(0, resultTop, width + 50, s(449) - statusHeight - resultTop + 100));

    // Made smaller, the window takes height from the result pane alone, down to its minimum;
    // below that the panes are cut off at the foot, the input pane keeping its height.
    for (const int shrink : {100 + s(194) - s(30) - statusHeight, 100 + s(194) + 40}) {
        form->resize(form->width(), form->height() - shrink);
        QApplication::processEvents();
        EXPECT_EQ(InClientArea(*form, form->eText), QRect(0, textTop, width + 50, s(168)))
            << "shrunk by " << shrink;
        EXPECT_EQ(InClientArea(*form, form->eResult), QRect(0, resultTop, width + 50, s(30)))
            << "shrunk by " << shrink;
        form->resize(form->width(), form->height() + shrink);
    }

    // The window itself has no minimum size beyond its menu bar and status bar.
    EXPECT_EQ(form->minimumWidth(), 0);
    EXPECT_LE(form->minimumHeight(),
              form->menuBar()->sizeHint().height() + form->statusBar()->sizeHint().height());
}

}  // namespace

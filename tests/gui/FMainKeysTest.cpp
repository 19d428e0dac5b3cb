// The keyboard: Ctrl+Enter sends the input pane from anywhere in the window, Enter stays a line
// break, and a key that no command takes types nothing.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "FMainTestSupport.h"

namespace {

class MainFormKeysTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->show();
        QApplication::setActiveWindow(form.get());
        form->eAddress->setText("http://keys.test/");
        form->eText->setPlainText("line one\nline two");
    }

    void ExpectPanesAsTheyWere() {
        EXPECT_EQ(form->eAddress->text(), "http://keys.test/");
        EXPECT_EQ(form->eText->toPlainText(), "line one\nline two");
    }
};

struct TKeyCase {
    const char* Name;
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
};

TEST_F(MainFormKeysTest, CtrlEnterSendsTheInputPaneWhereverTheFocusIs) {
    const TKeyCase keys[] = {
        {.Name = "Ctrl+Return", .Key = Qt::Key_Return, .Modifiers = Qt::ControlModifier},
        {.Name = "Ctrl+Enter on the keypad",
         .Key = Qt::Key_Enter,
         .Modifiers = Qt::ControlModifier | Qt::KeypadModifier},
    };
    QWidget* const focused[] = {form->eText, form->eAddress, form->eResult, form->btnSendFile};
    for (const TKeyCase& key : keys) {
        for (QWidget* widget : focused) {
            SCOPED_TRACE(std::string(key.Name) + " in " + widget->objectName().toStdString());
            calls.clear();
            Answer(0);
            widget->setFocus();
            QTest::keyClick(widget, key.Key, key.Modifiers);
            WaitUntilSendEnds(*form);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].Address, "http://keys.test/");
            EXPECT_EQ(calls[0].Text, u"line one\r\nline two");
            ExpectPanesAsTheyWere();
        }
    }
    EXPECT_EQ(form->ResultLog(), QString("OK\r\n").repeated(8));
}

TEST_F(MainFormKeysTest, TheMenuItemShowsTheShortcut) {
    EXPECT_EQ(form->mnuSendText->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    EXPECT_TRUE(form->mnuSendText->shortcuts().contains(QKeySequence(Qt::CTRL | Qt::Key_Enter)));
}

TEST_F(MainFormKeysTest, EnterInTheInputPaneIsALineBreakAndSendsNothing) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        form->eText->setPlainText("ab");
        form->eText->setFocus();
        form->eText->moveCursor(QTextCursor::End);
        QTest::keyClick(form->eText, key);
        EXPECT_EQ(form->eText->toPlainText(), "ab\n");
    }
    QApplication::processEvents();
    EXPECT_FALSE(form->Sending());
    EXPECT_TRUE(calls.empty());
}

// Alt+Q used to type "q" into the pane, and the "q" was then sent.
TEST_F(MainFormKeysTest, KeysThatNoCommandTakesTypeNothing) {
    const TKeyCase keys[] = {
        {.Name = "Alt+Q", .Key = Qt::Key_Q, .Modifiers = Qt::AltModifier},
        {.Name = "Alt+Shift+Q", .Key = Qt::Key_Q, .Modifiers = Qt::AltModifier | Qt::ShiftModifier},
        {.Name = "Alt+7", .Key = Qt::Key_7, .Modifiers = Qt::AltModifier},
        {.Name = "Alt+Space", .Key = Qt::Key_Space, .Modifiers = Qt::AltModifier},
        {.Name = "Ctrl+S", .Key = Qt::Key_S, .Modifiers = Qt::ControlModifier},
        {.Name = "F5", .Key = Qt::Key_F5, .Modifiers = Qt::NoModifier},
    };
    for (const TKeyCase& key : keys) {
        for (QWidget* widget :
             {static_cast<QWidget*>(form->eText), static_cast<QWidget*>(form->eAddress)}) {
            SCOPED_TRACE(std::string(key.Name) + " in " + widget->objectName().toStdString());
            widget->setFocus();
            QTest::keyClick(widget, key.Key, key.Modifiers);
            ExpectPanesAsTheyWere();
        }
    }
    QApplication::processEvents();
    EXPECT_FALSE(form->Sending());
    EXPECT_TRUE(calls.empty());
    // Plain keys still type.
    form->eText->setFocus();
    form->eText->moveCursor(QTextCursor::End);
    QTest::keyClick(form->eText, Qt::Key_Q);
    EXPECT_EQ(form->eText->toPlainText(), "line one\nline twoq");
}

TEST_F(MainFormKeysTest, AltWithAMenuHotkeyStillOpensTheMenu) {
    form->eText->setFocus();
    QTest::keyClick(form->eText, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(form->mnuAction->isVisible());
    form->mnuAction->hide();
    ExpectPanesAsTheyWere();
}

// While a send runs, Send text is off: Ctrl+Enter neither starts a second send nor types.
TEST_F(MainFormKeysTest, CtrlEnterDuringASendDoesNothing) {
    TSendGate gate;
    AnswerAfter(gate);
    form->eText->setFocus();
    QTest::keyClick(form->eText, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(form->Sending());
    QTest::keyClick(form->eText, Qt::Key_Return, Qt::ControlModifier);
    ExpectPanesAsTheyWere();
    gate.Open();
    WaitUntilSendEnds(*form);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(form->ResultLog(), "OK\r\n");
}

}  // namespace

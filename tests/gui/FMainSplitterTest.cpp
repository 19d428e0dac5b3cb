// Dragging the border between the input pane and the result pane.
#include <QApplication>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include "FMainTestSupport.h"

namespace {

class MainFormSplitterTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->show();
        QApplication::processEvents();
        splitter = form->Splitter1;
        handle = splitter->handle(1);
        minimum = splitter->MinPaneSize();
        largest = splitter->height() - splitter->handleWidth() - minimum;
    }

    void Mouse(QEvent::Type type, int borderPosition, Qt::MouseButtons buttons) {
        // The handle is grabbed 2 pixels below its top edge.
        const QPoint inSplitter(10, borderPosition + 2);
        const QPoint global = splitter->mapToGlobal(inSplitter);
        QMouseEvent event(type, handle->mapFromGlobal(global), global, Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    }
    void Drag(int from, int to, bool pressEscBeforeRelease = false) {
        Mouse(QEvent::MouseButtonPress, from, Qt::LeftButton);
        Mouse(QEvent::MouseMove, (from + to) / 2, Qt::LeftButton);
        Mouse(QEvent::MouseMove, to, Qt::LeftButton);
        // As typed: the shortcut map sees the key before the focus widget does.
        if (pressEscBeforeRelease) QTest::keyClick(form->eText, Qt::Key_Escape);
        Mouse(QEvent::MouseButtonRelease, to, Qt::NoButton);
    }
    int TextPaneHeight() const { return splitter->sizes().at(0); }

    TPaneSplitter* splitter = nullptr;
    QSplitterHandle* handle = nullptr;
    int minimum = 0;
    int largest = 0;
};

TEST_F(MainFormSplitterTest, SnapsTheInputPaneShutAndKeepsTheResultPaneAtItsMinimum) {
    ASSERT_GT(minimum, 0);
    ASSERT_GT(largest, minimum + 1);
    const std::vector<std::pair<int, int>> cases = {
        {-5, 0},
        {0, 0},
        {minimum - 1, 0},
        {minimum, 0},
        {minimum + 1, minimum + 1},
        {largest, largest},
        {largest + 1, largest},
        {splitter->height() + 50, largest},
    };
    for (const auto& [dragged, expected] : cases) {
        SCOPED_TRACE(dragged);
        EXPECT_EQ(splitter->SnappedPosition(dragged), expected);
    }
}

TEST_F(MainFormSplitterTest, DraggingMovesTheBorderOnRelease) {
    const int start = TextPaneHeight();
    const int resultStart = splitter->sizes().at(1);
    const int target = start + 20;
    Mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
    Mouse(QEvent::MouseMove, target, Qt::LeftButton);
    EXPECT_EQ(TextPaneHeight(), start) << "the panes change only on release";
    Mouse(QEvent::MouseButtonRelease, target, Qt::NoButton);
    EXPECT_EQ(TextPaneHeight(), target);
    EXPECT_EQ(splitter->sizes().at(1), resultStart - 20);

    Drag(target, minimum);
    EXPECT_EQ(TextPaneHeight(), 0) << "snapped shut";

    Drag(0, splitter->height());
    EXPECT_EQ(splitter->sizes().at(1), minimum) << "the result pane keeps its minimum";
}

TEST_F(MainFormSplitterTest, EscCancelsTheDrag) {
    const int start = TextPaneHeight();
    Drag(start, start + 30, true);
    EXPECT_EQ(TextPaneHeight(), start);

    // The next drag works again.
    Drag(start, start + 30);
    EXPECT_EQ(TextPaneHeight(), start + 30);
}

// Esc during a drag is the drag's: a send running at the same time goes on.
TEST_F(MainFormSplitterTest, EscDuringADragLeavesARunningSendAlone) {
    TSendGate gate;
    AnswerAfter(gate);
    form->btnSendText->click();
    const int start = TextPaneHeight();
    Drag(start, start + 30, true);
    EXPECT_EQ(TextPaneHeight(), start);
    EXPECT_TRUE(form->Sending());
    gate.Open();
    WaitUntilSendEnds(*form);
    EXPECT_EQ(form->ResultLog(), "OK\r\n");
}

}  // namespace

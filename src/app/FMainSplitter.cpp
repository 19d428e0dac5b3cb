/*
 * Carries a border drag from the mouse to the panes, and keeps the first pane's wanted size apart
 * from what there is room for. The handle turns mouse events into snapped positions and shows them
 * as a line; only the release calls moveSplitter, whose splitterMoved signal records the size in
 * firstPaneSize_. A resize then works the pane sizes out from that field.
 */
#include "app/FMainSplitter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>

TPaneSplitter::TPaneSplitter(Qt::Orientation orientation, QWidget* parent)
    : QSplitter(orientation, parent) {
    // moveSplitter emits this signal but setSizes does not, so a squeeze in ApplyFirstPaneSize
    // never overwrites the size asked for.
    connect(this, &QSplitter::splitterMoved, this, [this] { firstPaneSize_ = sizes().value(0); });
}

int TPaneSplitter::SnappedPosition(int position) const {
    const int total = orientation() == Qt::Vertical ? height() : width();
    const int largest = total - handleWidth() - minPaneSize_;
    // The far limit comes first, so a splitter too small for two minimum panes gives 0. With total
    // 400, handle 6 and minimum 50, 380 becomes 344, 51 stays and 50 becomes 0.
    if (position > largest) position = largest;
    return position <= minPaneSize_ ? 0 : position;
}

void TPaneSplitter::SetFirstPaneSize(int pixels) {
    firstPaneSize_ = pixels;
    ApplyFirstPaneSize();
}

// QSplitter shares a change of its size out among the panes in proportion to their sizes when it
// shrinks, whatever their stretch factors; the first pane keeps its size here instead.
void TPaneSplitter::resizeEvent(QResizeEvent* event) {
    QSplitter::resizeEvent(event);
    ApplyFirstPaneSize();
}

void TPaneSplitter::ApplyFirstPaneSize() {
    if (count() != 2) return;
    const int total = (orientation() == Qt::Vertical ? height() : width()) - handleWidth();
    // The wanted size, or less when the last pane needs the room: wanted 200 and minimum 50 give
    // 200 of 300, 170 of 220 and 0 of 40. As the upper bound, firstPaneSize_ must not be negative.
    const int first = std::clamp(total - minPaneSize_, 0, firstPaneSize_);
    if (sizes() != QList<int>{first, total - first}) setSizes({first, total - first});
}

QSplitterHandle* TPaneSplitter::createHandle() {
    return new TPaneSplitterHandle(orientation(), this);
}

TPaneSplitterHandle::TPaneSplitterHandle(Qt::Orientation orientation, TPaneSplitter* parent)
    : QSplitterHandle(orientation, parent), owner_(parent) {}

TPaneSplitterHandle::~TPaneSplitterHandle() {
    if (dragging_) qApp->removeEventFilter(this);
}

int TPaneSplitterHandle::PositionFor(const QMouseEvent* event) const {
    const QPoint inSplitter = owner_->mapFromGlobal(event->globalPosition().toPoint());
    const int along = orientation() == Qt::Vertical ? inSplitter.y() : inSplitter.x();
    // Without the offset the line would jump on the press: grabbed 3 pixels into a handle at 200,
    // along is 203 and the border stays at 200.
    return owner_->SnappedPosition(along - grabOffset_);
}

void TPaneSplitterHandle::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPoint inHandle = event->position().toPoint();
    grabOffset_ = orientation() == Qt::Vertical ? inHandle.y() : inHandle.x();
    dragging_ = true;
    dragPosition_ = PositionFor(event);
    owner_->ShowDragLine(dragPosition_);
    // Esc goes to the focus widget, not to the handle: watch for it while the drag lasts.
    qApp->installEventFilter(this);
}

void TPaneSplitterHandle::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_) return;
    dragPosition_ = PositionFor(event);
    owner_->ShowDragLine(dragPosition_);
}

void TPaneSplitterHandle::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragging_ || event->button() != Qt::LeftButton) return;
    dragPosition_ = PositionFor(event);
    EndDrag();
    moveSplitter(dragPosition_);
}

bool TPaneSplitterHandle::eventFilter(QObject* watched, QEvent* event) {
    const bool esc =
        (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape;
    if (!dragging_ || !esc) return QSplitterHandle::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride) {
        // Claims the key, so that no shortcut on Esc (Cancel send) fires as well.
        event->accept();
    } else {
        EndDrag();
    }
    // Both events stop here: the override comes first, and the key press after it ends the drag.
    // Later moves and the release then find dragging_ false and do nothing.
    return true;
}

void TPaneSplitterHandle::EndDrag() {
    dragging_ = false;
    owner_->ShowDragLine(-1);
    qApp->removeEventFilter(this);
}

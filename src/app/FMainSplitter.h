// The splitter between the input pane and the result pane. Dragging shows a line at the new
// border and moves the panes on release; Esc cancels the drag. The first pane snaps shut when
// dragged to its minimum or less, and the last pane always keeps its minimum. A change of the
// splitter's own size goes to the last pane alone.
#pragma once

#include <QSplitter>
#include <QSplitterHandle>

class TPaneSplitter : public QSplitter {
    Q_OBJECT
  public:
    explicit TPaneSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

    // The smallest size of either pane, in pixels (the first pane may also be 0).
    void SetMinPaneSize(int pixels) { minPaneSize_ = pixels; }
    int MinPaneSize() const { return minPaneSize_; }

    // Where a drag of the first handle to `position` (the first pane's size) puts the border.
    int SnappedPosition(int position) const;

    // Shows the drag line at `position`, or hides it for a negative one.
    void ShowDragLine(int position) { setRubberBand(position); }

    // The first pane's size, kept through changes of the splitter's own size; a drag of the
    // border changes it.
    void SetFirstPaneSize(int pixels);
    // The size last set or dragged to; the pane shows less while the splitter is too small.
    int FirstPaneSize() const { return firstPaneSize_; }
    // The least height (or width) that keeps the first pane's size and the last pane at its
    // minimum; given less, the splitter would squeeze the first pane.
    int LeastSizeKeepingFirstPane() const { return firstPaneSize_ + handleWidth() + minPaneSize_; }

  protected:
    QSplitterHandle* createHandle() override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void ApplyFirstPaneSize();

    int minPaneSize_ = 0;
    int firstPaneSize_ = 0;
};

class TPaneSplitterHandle : public QSplitterHandle {
    Q_OBJECT
  public:
    TPaneSplitterHandle(Qt::Orientation orientation, TPaneSplitter* parent);
    ~TPaneSplitterHandle() override;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    int PositionFor(const QMouseEvent* event) const;
    void EndDrag();

    TPaneSplitter* owner_;
    bool dragging_ = false;
    int grabOffset_ = 0;
    int dragPosition_ = 0;
};

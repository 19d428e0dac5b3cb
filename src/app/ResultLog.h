// The result log: every entry kept whole, and the result pane that shows it. The pane shows a
// large entry cut (ShownEntry) and takes the shown text a slice at a time, a turn of the event
// loop between slices, so that no entry holds the window up; the log keeps each character, for
// Save log and Copy entry.
#pragma once

#include <QString>
#include <QTimer>
#include <deque>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/ShownEntry.h"
#include "text/WideText.h"

class QPlainTextEdit;
class QTextCharFormat;

class TResultLog {
  public:
    // `allShown` runs each time the pane has caught up with the log.
    TResultLog(QPlainTextEdit* pane, std::function<void()> allShown);

    // Appends `entries` to the log, each followed by CR LF, and starts showing them; what fits
    // in one slice is in the pane before this returns.
    void Append(std::vector<WideString> entries);
    // Whether the pane has still to show some of the log.
    bool Showing() const { return !pending_.empty(); }
    // The pane shows nothing more of the entries still to come; the log keeps them.
    void StopShowing();
    // Empties the log and the pane.
    void Clear();

    // The whole log, every entry followed by CR LF. In the log every line break is CR LF: a lone
    // CR or LF in an entry is one.
    QString Text() const;
    // The entry that the pane shows at `position` in its document (the last one for a position
    // after all of them), its line breaks CR LF; std::nullopt when the pane shows none.
    std::optional<QString> EntryAt(int position) const;
    // Writes the whole log to `fileName` as UTF-8, as Text() gives it. The file is
    // replaced only once all of it is written; a failure raises EFCreateError naming the file
    // and leaves any file there as it was.
    void SaveAs(const QString& fileName) const;

  private:
    struct TPendingEntry {
        std::vector<TShownPart> Parts;
        size_t Part = 0;         // the part being shown
        size_t ShownOfPart = 0;  // of Parts[Part].Text
        bool Started = false;
    };
    void ShowPendingSlice();
    void InsertAtEnd(std::u16string_view text, const QTextCharFormat& format, bool placeCaret);

    QPlainTextEdit* pane_;
    std::function<void()> allShown_;
    // A deque: the parts still to show view their entries, which must never move.
    std::deque<WideString> entries_;
    // The pane's block where each entry shown so far starts, in the order of entries_.
    std::vector<int> firstBlocks_;
    std::deque<TPendingEntry> pending_;
    QTimer sliceTimer_;
};

// The window's result log: a send's entries appended in slices, so that a large one never holds
// the window up, each entry followed by CR LF.
#include <QPlainTextEdit>
#include <QTextCursor>
#include <algorithm>

#include "app/FMain.h"

void TMainForm::AppendResultEntries(std::vector<WideString> entries) {
    for (WideString& entry : entries) entriesToAppend_.push_back(std::move(entry));
    AppendPendingSlice();
}

// About 10 ms of the window's time (Qt makes a text block of every line, some microseconds each
// on a slow machine): smaller slices cost more in all, as every turn of the event loop updates the
// pane; larger ones hold the window up for longer.
constexpr size_t kAppendSlice = 128 * 1024;

void TMainForm::AppendPendingSlice() {
    size_t budget = kAppendSlice;
    while (!entriesToAppend_.empty()) {
        const std::u16string_view entry = entriesToAppend_.front();
        const std::u16string_view rest = entry.substr(appendedOfFirst_);
        if (rest.size() > budget) {
            // A slice ends after a line feed: never inside a CR LF pair, which would become two
            // line breaks, nor inside a line, which Qt would lay out again at every slice.
            const size_t lineFeed = rest.find(u'\n', budget - 1);
            if (lineFeed != rest.npos && lineFeed + 1 < rest.size()) {
                InsertAtLogEnd(rest.substr(0, lineFeed + 1), false);
                appendedOfFirst_ += lineFeed + 1;
                appendTimer_.start();
                return;
            }
        }
        InsertAtLogEnd(rest, false);
        InsertAtLogEnd(u"\r\n", true);
        budget -= std::min(budget, rest.size());
        entriesToAppend_.pop_front();
        appendedOfFirst_ = 0;
        if (budget == 0 && !entriesToAppend_.empty()) {
            appendTimer_.start();
            return;
        }
    }
    ShowSending(false);
}

void TMainForm::DropPendingEntries() {
    appendTimer_.stop();
    entriesToAppend_.clear();
    appendedOfFirst_ = 0;
}

// The caret goes to the end of the log and the text replaces the empty selection there. With
// `placeCaret` the pane's caret is left after it (and the pane scrolls to it): once an entry is
// complete, not after every slice of a large one. The text is read where it lies, not copied.
void TMainForm::InsertAtLogEnd(std::u16string_view text, bool placeCaret) {
    QTextCursor caret = eResult->textCursor();
    caret.movePosition(QTextCursor::End);
    caret.insertText(QString::fromRawData(reinterpret_cast<const QChar*>(text.data()),
                                          static_cast<qsizetype>(text.size())));
    if (placeCaret) eResult->setTextCursor(caret);
}

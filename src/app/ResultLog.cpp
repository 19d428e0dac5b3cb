#include "app/ResultLog.h"

#include <QPalette>
#include <QPlainTextEdit>
#include <QString>
#include <QStringView>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>
#include <optional>

#include "app/QtText.h"
#include "app/TextFileSave.h"

namespace {

// About 10 ms of the window's time (Qt makes a text block of every line, some microseconds each
// on a slow machine): smaller slices cost more in all, as every turn of the event loop updates the
// pane; larger ones hold the window up for longer.
constexpr size_t kShowSlice = 128 * 1024;

constexpr std::u16string_view kCrLf = u"\r\n";

}  // namespace

TResultLog::TResultLog(QPlainTextEdit* pane, std::function<void()> allShown)
    : pane_(pane), allShown_(std::move(allShown)) {
    sliceTimer_.setSingleShot(true);
    sliceTimer_.setInterval(0);
    QObject::connect(&sliceTimer_, &QTimer::timeout, [this] { ShowPendingSlice(); });
}

void TResultLog::Append(std::vector<WideString> entries) {
    for (WideString& entry : entries) {
        entries_.push_back(std::move(entry));
        pending_.push_back({ShownParts(entries_.back())});
    }
    if (!sliceTimer_.isActive()) ShowPendingSlice();
}

void TResultLog::StopShowing() {
    sliceTimer_.stop();
    pending_.clear();
}

void TResultLog::Clear() {
    StopShowing();
    entries_.clear();
    firstBlocks_.clear();
    pane_->clear();
}

QString TResultLog::Text() const {
    qsizetype length = 0;
    for (const WideString& entry : entries_) {
        length += static_cast<qsizetype>(entry.size() + kCrLf.size());
    }
    QString text;
    text.reserve(length);
    for (const WideString& entry : entries_) {
        text += WithCrLf(entry);
        text += Viewed(kCrLf);
    }
    return text;
}

std::optional<QString> TResultLog::EntryAt(int position) const {
    const int block = pane_->document()->findBlock(position).blockNumber();
    const auto after = std::upper_bound(firstBlocks_.begin(), firstBlocks_.end(), block);
    if (after == firstBlocks_.begin()) return std::nullopt;
    return WithCrLf(entries_[static_cast<size_t>(after - firstBlocks_.begin() - 1)]);
}

void TResultLog::SaveAs(const QString& fileName) const {
    TTextFileSave file(fileName, "the log");
    for (const WideString& entry : entries_) {
        file.Write(entry);
        file.Write(kCrLf);
    }
    file.Commit();
}

void TResultLog::ShowPendingSlice() {
    const QTextCharFormat plain;
    // The marker must not pass for a part of the entry.
    QTextCharFormat marker;
    marker.setFontItalic(true);
    marker.setForeground(pane_->palette().brush(QPalette::PlaceholderText));

    size_t budget = kShowSlice;
    while (!pending_.empty()) {
        TPendingEntry& entry = pending_.front();
        if (!entry.Started) {
            // The document ends with the empty line after the last CR LF: the entry starts there.
            firstBlocks_.push_back(pane_->document()->blockCount() - 1);
            entry.Started = true;
        }
        while (entry.Part < entry.Parts.size()) {
            if (budget == 0) {
                sliceTimer_.start();
                return;
            }
            const TShownPart& part = entry.Parts[entry.Part];
            const std::u16string_view rest = part.Text.substr(entry.ShownOfPart);
            if (rest.size() > budget) {
                // A slice ends after a line feed: never inside a CR LF pair, which would become
                // two line breaks, nor inside a line, which Qt would lay out again at every slice.
                const size_t lineFeed = rest.find(u'\n', budget - 1);
                if (lineFeed != rest.npos && lineFeed + 1 < rest.size()) {
                    InsertAtEnd(rest.substr(0, lineFeed + 1), plain, false);
                    entry.ShownOfPart += lineFeed + 1;
                    sliceTimer_.start();
                    return;
                }
            }
            if (part.Marker.empty()) {
                InsertAtEnd(rest, plain, false);
            } else {
                // The cut line and the break after it in one insert: a break inserted on its own
                // has Qt lay the long line out a second time (the one-line 16 MiB error entry's
                // stall in ./benchmark).
                std::u16string withBreak;
                withBreak.reserve(rest.size() + 1);
                withBreak.append(rest).push_back(u'\n');
                InsertAtEnd(withBreak, plain, false);
                InsertAtEnd(part.Marker, marker, false);
            }
            budget -= std::min(budget, rest.size() + part.Marker.size());
            ++entry.Part;
            entry.ShownOfPart = 0;
        }
        InsertAtEnd(kCrLf, plain, true);
        pending_.pop_front();
        if (budget == 0 && !pending_.empty()) {
            sliceTimer_.start();
            return;
        }
    }
    allShown_();
}

// The caret goes to the end of the log and the text replaces the empty selection there. With
// `placeCaret` the pane's caret is left after it (and the pane scrolls to it): once an entry is
// complete, not after every slice of a large one. The text is read where it lies, not copied.
void TResultLog::InsertAtEnd(std::u16string_view text, const QTextCharFormat& format,
                             bool placeCaret) {
    QTextCursor caret = pane_->textCursor();
    caret.movePosition(QTextCursor::End);
    caret.insertText(Viewed(text), format);
    if (placeCaret) pane_->setTextCursor(caret);
}

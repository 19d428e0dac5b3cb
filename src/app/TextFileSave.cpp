#include "app/TextFileSave.h"

#include <QByteArray>
#include <algorithm>

#include "app/QtText.h"
#include "app/ShownEntry.h"
#include "common/Exceptions.h"
#include "text/WideText.h"

namespace {

// Encoded a piece at a time, so that a large text never needs its whole UTF-8 copy in memory.
constexpr size_t kSaveChunk = 1024 * 1024;

constexpr std::u16string_view kCrLf = u"\r\n";

// The log as the window has always given it, every line break CR LF: a lone CR or LF in an
// entry, and the breaks that the pane takes for one, become CR LF.
bool BreaksLogLine(char16_t c) {
    return EndsPaneLine(c) || c == u'\u2028';
}

}  // namespace

QString WithCrLf(std::u16string_view text) {
    QString out;
    out.reserve(static_cast<qsizetype>(text.size()));
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!BreaksLogLine(text[i])) continue;
        out += Viewed(text.substr(runStart, i - runStart));
        out += Viewed(kCrLf);
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
        runStart = i + 1;
    }
    out += Viewed(text.substr(runStart));
    return out;
}

TTextFileSave::TTextFileSave(const QString& fileName, std::string what)
    : file_(fileName), what_(std::move(what)) {
    // QSaveFile writes beside the file and renames at commit; dropped uncommitted, it removes
    // what it wrote.
    if (!file_.open(QIODevice::WriteOnly)) Fail();
}

void TTextFileSave::Write(std::u16string_view text) {
    while (!text.empty()) {
        size_t length = std::min(text.size(), kSaveChunk);
        // Never half a surrogate pair in a chunk (each half alone would be written as a '?'), nor
        // half a CR LF pair (two line breaks).
        const char16_t last = text[length - 1];
        if (length < text.size() && (IsHighSurrogate(last) || last == u'\r')) --length;
        const QByteArray bytes = WithCrLf(text.substr(0, length)).toUtf8();
        if (file_.write(bytes) != bytes.size()) Fail();
        text.remove_prefix(length);
    }
}

void TTextFileSave::Commit() {
    // A write that fits the file's buffer reports success before any byte reaches the disk, and
    // commit() closes the file without asking whether the buffer's last write went through: on a
    // full disk it would put a short or empty file in the old one's place. So the buffer is
    // written out, and checked, first.
    if (!file_.flush() || !file_.commit()) Fail();
}

void TTextFileSave::Fail() const {
    throw EFCreateError("Cannot save " + what_ + " to \"" + file_.fileName().toStdString() +
                        "\". " + file_.errorString().toStdString());
}

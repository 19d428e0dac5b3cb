// The real error box: its text, and the details behind "Show Details…" that a person can select
// and copy into a report.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "app/FMainDialogs.h"

namespace {

// The real dialogs but for the file name that Save… asks for, which the test gives.
class TSaveAnsweredDialogs : public TQtFormDialogs {
  public:
    explicit TSaveAnsweredDialogs(QString fileName) : fileName_(std::move(fileName)) {}
    std::optional<QString> AskSaveFileName(QWidget* owner, const QString& filter,
                                           const QString& startName) override {
        EXPECT_NE(owner, nullptr);
        EXPECT_EQ(filter, "Text Files (*.txt)");
        EXPECT_TRUE(startName.startsWith(QDir::home().filePath("quorvane-error-")))
            << startName.toStdString();
        ++Asked;
        return fileName_;
    }
    // The box that the test shows is the real one; one that it opens in turn is only recorded.
    void ShowError(QWidget* owner, const QString& caption, const QString& text,
                   const QString& details) override {
        if (showing_) {
            EXPECT_NE(owner, nullptr);
            InnerErrors.push_back(text);
            return;
        }
        showing_ = true;
        TQtFormDialogs::ShowError(owner, caption, text, details);
        showing_ = false;
    }
    int Asked = 0;
    std::vector<QString> InnerErrors;

  private:
    QString fileName_;
    bool showing_ = false;
};

struct TSeenBox {
    QString Text;
    QString Details;
    int Buttons = 0;
    QStringList ButtonTexts;
    bool DetailsSelectable = false;
    bool DetailsReadOnly = false;
    bool OpenAfterCopy = false;
    bool OpenAfterSave = false;
    QString Copied;
};

// Shows the box through `dialogs` and looks at it while it is open; presses Copy and Save… where
// it has them and looks whether it stays open, then presses OK.
TSeenBox ShowAndLook(TQtFormDialogs& dialogs, const QString& text, const QString& details) {
    TSeenBox seen;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        look.stop();
        seen.Text = box->text();
        seen.Details = box->detailedText();
        seen.Buttons = static_cast<int>(box->buttons().size());
        if (const auto* edit = box->findChild<QTextEdit*>()) {
            seen.DetailsReadOnly = edit->isReadOnly();
            seen.DetailsSelectable =
                (edit->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
        }
        for (QAbstractButton* button : box->buttons()) {
            seen.ButtonTexts.push_back(button->text());
            if (button->text() == "&Copy") {
                QApplication::clipboard()->clear();
                button->click();
                seen.OpenAfterCopy = box->isVisible();
                seen.Copied = QApplication::clipboard()->text();
            }
        }
        for (QAbstractButton* button : box->buttons()) {
            if (button->text() != QString("&Save") + QChar(0x2026)) continue;
            button->click();
            seen.OpenAfterSave = box->isVisible();
        }
        if (box->isVisible()) box->button(QMessageBox::Ok)->click();
    });
    look.start();
    QWidget owner;
    dialogs.ShowError(&owner, "quorvane", text, details);
    return seen;
}

TSeenBox ShowAndLook(const QString& text, const QString& details) {
    TQtFormDialogs dialogs;
    return ShowAndLook(dialogs, text, details);
}

TEST(FMainDialogs, ErrorBoxDetailsSitBehindTheirButtonAndCanBeSelected) {
    const QString details = "Address: http://127.0.0.1:1/soap\nHTTP/1.1 404 Not Found";
    const TSeenBox seen = ShowAndLook("Not Found (404) - 'http://127.0.0.1:1/soap'", details);
    EXPECT_EQ(seen.Text, "Not Found (404) - 'http://127.0.0.1:1/soap'");
    EXPECT_EQ(seen.Details, details);
    // OK and "Show Details…".
    EXPECT_EQ(seen.Buttons, 2);
    EXPECT_TRUE(seen.DetailsReadOnly);
    EXPECT_TRUE(seen.DetailsSelectable);
}

TEST(FMainDialogs, ErrorBoxWithoutDetailsOffersOnlyOk) {
    const TSeenBox seen = ShowAndLook("Cannot open file.", QString());
    EXPECT_EQ(seen.Text, "Cannot open file.");
    EXPECT_TRUE(seen.Details.isEmpty());
    EXPECT_EQ(seen.Buttons, 1);
}

constexpr QChar kZeroWidthSpace(0x200B);

// The most characters that follow each other without a blank or a zero-width space in `text`.
qsizetype LongestRunWithoutABreak(const QString& text) {
    qsizetype longest = 0;
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() || c == kZeroWidthSpace ? 0 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

QString Marker(const char* count) {
    return "\n" + QString(QChar(0x2026)) + " " + count + " more characters: Copy and Save" +
           QChar(0x2026) + " keep the whole text";
}

struct TCutCase {
    const char* Name;
    QString Text;
    QString Details = {};
    QString ShownText;
    QString ShownDetails = {};
};

// A box lays out all it is given at once and at every paint: a service's fault of a million
// characters held the window up for seconds. It shows the beginning, marks the cut and keeps the
// whole text one click away.
TEST(FMainDialogs, ErrorBoxShowsALongTextCutAndKeepsItWholeForCopyAndSave) {
    const QString fault = "Server raised fault: '" + QString(1000000, 'x') + "'";
    QStringList lines;
    for (int line = 1; line <= 40; ++line)
        lines.push_back(QString("line %1").arg(line, 2, 10, QChar('0')));
    const QString body = QString::fromUtf8("Body: \xC3\xA9") + QString(100000, 'y');
    const std::vector<TCutCase> cases = {
        {.Name = "a fault of a million characters on one line",
         .Text = fault,
         .ShownText = fault.left(1024) + Marker("998,999")},
        {.Name = "more lines than a box shows",
         .Text = lines.join('\n'),
         .ShownText = lines.mid(0, 32).join('\n') + Marker("63")},
        {.Name = "long details beside a short text",
         .Text = "Internal Server Error (500).",
         .Details = "HTTP/1.1 500 Internal Server Error\n" + body,
         .ShownText = "Internal Server Error (500).",
         .ShownDetails =
             "HTTP/1.1 500 Internal Server Error\n" + body.left(4096) + Marker("95,911")},
    };
    TTempFolder folder("quorvane-error-box");
    for (const TCutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = folder.File(std::string(c.Name) + ".txt");
        TSaveAnsweredDialogs dialogs(QString::fromStdString(file));
        const TSeenBox seen = ShowAndLook(dialogs, c.Text, c.Details);
        // A label wraps only where a word ends: a longer run would be out of sight.
        EXPECT_LE(LongestRunWithoutABreak(seen.Text), 64);
        EXPECT_TRUE(QString(seen.Text).remove(kZeroWidthSpace) == c.ShownText)
            << seen.Text.left(200).toStdString();
        EXPECT_TRUE(seen.Details == c.ShownDetails) << seen.Details.left(200).toStdString();
        EXPECT_TRUE(seen.ButtonTexts.contains("&Copy"))
            << seen.ButtonTexts.join(", ").toStdString();
        EXPECT_TRUE(seen.OpenAfterCopy);
        EXPECT_TRUE(seen.OpenAfterSave);
        const QString whole = c.Details.isEmpty() ? c.Text : c.Text + "\n\n" + c.Details;
        EXPECT_TRUE(seen.Copied == whole) << seen.Copied.size() << " characters copied";
        EXPECT_EQ(dialogs.Asked, 1);
        EXPECT_TRUE(ReadFileBytes(file) ==
                    QString(whole).replace("\n", "\r\n").toUtf8().toStdString())
            << "the file does not hold the whole text";
    }
}

// A failed save says why in a box of its own and leaves the error box open for another try.
TEST(FMainDialogs, ErrorBoxSaveThatFailsSaysWhyAndKeepsTheBoxOpen) {
    TTempFolder folder("quorvane-error-box");
    const std::string file = folder.File("missing/error.txt");
    TSaveAnsweredDialogs dialogs(QString::fromStdString(file));
    const TSeenBox seen = ShowAndLook(dialogs, QString(5000, 'x'), {});
    EXPECT_TRUE(seen.OpenAfterSave);
    ASSERT_EQ(dialogs.InnerErrors.size(), 1U);
    const QString prefix =
        "Cannot save the error text to \"" + QString::fromStdString(file) + "\". ";
    EXPECT_TRUE(dialogs.InnerErrors[0].startsWith(prefix)) << dialogs.InnerErrors[0].toStdString();
    EXPECT_GT(dialogs.InnerErrors[0].size(), prefix.size() + 1) << "no reason given";
    EXPECT_EQ(folder.Entries(), std::set<std::string>{}) << "something was written";
}

}  // namespace

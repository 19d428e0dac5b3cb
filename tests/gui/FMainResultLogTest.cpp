// The result log beyond its entries: File > Save log, Copy entry, and the entries too large for
// the pane to show whole, which the log still keeps to the last character.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <string>
#include <vector>

#include "FMainTestSupport.h"
#include "FileSizeLimit.h"
#include "TempFolder.h"

namespace {

// Checks that the log in memory, the result pane, the saved file and the clipboard agree, even
// where the pane shows less than the log holds. A test queues a scripted answer, clicks Send text
// and waits for the send to end before it looks at the log. The fixture's helpers wrap these steps
// for sending, saving and copying, on the form and scripted dialogs that come from MainFormTest.
// Some of the failed saves come from a limit on file size held around the save alone.
constexpr char16_t kEllipsis = u'\u2026';

class MainFormResultLogTest : public MainFormTest {
  protected:
    // Takes one send from start to finish. The answer must be queued before the click, and the
    // wait at the end lets callers read the log at once.
    void Send(int32_t result, std::u16string errorText = {}) {
        Answer(result, std::move(errorText));
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
    }

    // Save log through the File menu, the dialog answering `fileName`.
    void SaveLogAs(const std::string& fileName) {
        // Queued before the trigger, as the dialog takes its answer from this list. An empty list
        // afterwards proves that the dialog was asked and leaves no answer for a later save.
        dialogs->SaveAnswers.push_back(QString::fromStdString(fileName));
        form->mnuSaveLog->trigger();
        EXPECT_TRUE(dialogs->SaveAnswers.empty()) << "no save dialog";
    }

    // Copy entry with the pane's caret in line `line` of what the pane shows.
    QString CopyEntryFromLine(int line) {
        // Emptied first, so that a copy that does nothing gives an empty string and not the text
        // of the copy before.
        QApplication::clipboard()->clear();
        const QTextBlock block = form->eResult->document()->findBlockByNumber(line);
        EXPECT_TRUE(block.isValid()) << "no line " << line;
        QTextCursor caret(block);
        form->eResult->setTextCursor(caret);
        form->mnuCopyEntry->trigger();
        return QApplication::clipboard()->text();
    }

    QString ShownLine(int line) const {
        return form->eResult->document()->findBlockByNumber(line).text();
    }

    TTempFolder folder{"quorvane-log-test"};
};

std::string Utf8(const QString& text) {
    return text.toUtf8().toStdString();
}

struct TSaveCase {
    const char* Name;
    std::vector<std::pair<int32_t, std::u16string>> Sends;
    std::string ExpectedFile;  // UTF-8
};

TEST_F(MainFormResultLogTest, SaveLogWritesTheWholeLogAsUtf8WithItsCrLf) {
    // Each of these characters takes two bytes in UTF-8, so the last case's file has 10 + 200,000
    // + 2 = 200,012 bytes.
    const std::u16string longLine(100000, u'\u00e9');
    const std::vector<TSaveCase> cases = {
        {.Name = "empty log", .Sends = {}, .ExpectedFile = ""},
        {.Name = "entries of any Unicode character, each line break in an entry CR LF",
         .Sends = {{0, u""}, {5, u"\u00fc\u20ac\U0001F600\u00a0\u4e2d\r\nsecond\nthird"}},
         .ExpectedFile =
             "OK\r\nError: 5\r\n\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80\xc2\xa0\xe4\xb8\xad"
             "\r\nsecond\r\nthird\r\n"},
        {.Name = "a line too long for the pane goes to the file whole",
         .Sends = {{3, longLine}},
         .ExpectedFile = "Error: 3\r\n" + Utf8(QString::fromStdU16String(longLine)) + "\r\n"},
    };
    for (const TSaveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        form->mnuClear->trigger();
        for (const auto& [result, text] : c.Sends) Send(result, text);
        const std::string file = folder.File(std::string(c.Name) + ".txt");
        SaveLogAs(file);
        EXPECT_TRUE(dialogs->Errors.empty());
        const std::string written = ReadFileBytes(file);
        // Compared inside EXPECT_TRUE so that a mismatch prints a size and not the whole text.
        EXPECT_TRUE(written == c.ExpectedFile) << "the file holds " << written.size() << " bytes";
        EXPECT_TRUE(written == Utf8(form->ResultLog())) << "the file differs from the log";
    }
}

TEST_F(MainFormResultLogTest, SaveLogOffersADatedNameAndThenTheFolderSavedTo) {
    Send(0);
    const QString today = QDate::currentDate().toString(Qt::ISODate);
    SaveLogAs(folder.File("first.txt"));
    ASSERT_EQ(dialogs->SaveStartNames.size(), 1U);
    EXPECT_EQ(dialogs->SaveFilters.back(), "Text Files (*.txt)");
    const QString dated = "quorvane-log-" + today + ".txt";
    EXPECT_EQ(dialogs->SaveStartNames[0], QDir::home().filePath(dated));

    // No value stands for a cancelled dialog. It must write nothing, yet it already has to start
    // in the folder of first.txt, with the dated name and not the name chosen last.
    dialogs->SaveAnswers.push_back(std::nullopt);
    form->mnuSaveLog->trigger();
    ASSERT_EQ(dialogs->SaveStartNames.size(), 2U);
    EXPECT_EQ(dialogs->SaveStartNames[1],
              QDir(QString::fromStdString(folder.Path().string())).filePath(dated));
    EXPECT_EQ(folder.Entries(), std::set<std::string>{"first.txt"}) << "cancel wrote something";
    EXPECT_TRUE(dialogs->Errors.empty());
}

struct TFailedSaveCase {
    const char* Name;
    std::string Target;  // in the test's folder
    bool FileSizeLimited = false;
};

TEST_F(MainFormResultLogTest, AFailedSaveShowsTheFileInTheErrorBoxAndLeavesNothingPartial) {
    // With its first line and the line breaks this log takes 1,048,588 bytes, so a limit of 65,536
    // stops the save long before its end.
    Send(7, std::u16string(1024 * 1024, u'x'));
    std::filesystem::create_directory(folder.Path() / "a-folder");
    folder.Write("kept.txt", "the old log");
    const std::vector<TFailedSaveCase> cases = {
        {.Name = "a folder that does not exist", .Target = "missing/log.txt"},
        {.Name = "the name of a folder", .Target = "a-folder"},
        {.Name = "the disk fills up while writing over an old file",
         .Target = "kept.txt",
         .FileSizeLimited = true},
    };
    for (const TFailedSaveCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dialogs->Errors.clear();
        const std::string target = folder.File(c.Target);
        {
            // An optional, because one case alone needs the limit, and in a block of its own so
            // that the limit object is gone before the checks.
            std::optional<TFileSizeLimit> limit;
            if (c.FileSizeLimited) limit.emplace(64 * 1024);
            SaveLogAs(target);
        }
        ASSERT_EQ(dialogs->Errors.size(), 1U);
        const QString prefix =
            "Cannot save the log to \"" + QString::fromStdString(target) + "\". ";
        EXPECT_TRUE(dialogs->Errors[0].Text.startsWith(prefix))
            << dialogs->Errors[0].Text.toStdString();
        // The text must run on for at least two characters after the prefix, so a lone full stop
        // does not pass for a reason.
        EXPECT_GT(dialogs->Errors[0].Text.size(), prefix.size() + 1) << "no reason given";
        EXPECT_EQ(folder.Entries(), (std::set<std::string>{"a-folder", "kept.txt"}));
        EXPECT_TRUE(std::filesystem::is_empty(folder.Path() / "a-folder"));
        EXPECT_EQ(ReadFileBytes(folder.File("kept.txt")), "the old log");
    }
}

struct TBufferedFailureCase {
    const char* Name;
    size_t ErrorLength;  // of the one error entry, all 'x'
    // In bytes, and below the size of the log's file, or the save would succeed: 1,024 against
    // 4,012, and 65,546 against 65,548, where just the closing CR LF does not fit.
    rlim_t FileSizeLimit;
};

// Bytes that the file's buffer still holds when the log has been handed over reach the disk only
// at the end; a disk that fills up then must fail the save as much as one that fills up earlier.
TEST_F(MainFormResultLogTest, ADiskFullAtTheLastBytesShowsTheErrorBoxAndKeepsTheOldFile) {
    // "Error: 7" and its CR LF come before the text in the file.
    const rlim_t head = 10;
    const std::vector<TBufferedFailureCase> cases = {
        {.Name = "a log small enough to wait in the buffer whole",
         .ErrorLength = 4000,
         .FileSizeLimit = 1024},
        {.Name = "a large log whose last line break waits in the buffer",
         .ErrorLength = 64 * 1024,
         .FileSizeLimit = head + 64 * 1024},
    };
    for (const TBufferedFailureCase& c : cases) {
        SCOPED_TRACE(c.Name);
        form->mnuClear->trigger();
        Send(7, std::u16string(c.ErrorLength, u'x'));
        dialogs->Errors.clear();
        const std::string target = folder.Write("kept.txt", "the old log");
        {
            const TFileSizeLimit limit(c.FileSizeLimit);
            SaveLogAs(target);
        }
        EXPECT_TRUE(ReadFileBytes(target) == "the old log") << "the old file was replaced";
        EXPECT_EQ(folder.Entries(), std::set<std::string>{"kept.txt"});
        EXPECT_EQ(dialogs->Errors.size(), 1U) << "the failure went unsaid";
        // Goes on to the next case, where an ASSERT would leave the whole test; the lines below
        // need an element to read.
        if (dialogs->Errors.empty()) continue;
        const QString prefix =
            "Cannot save the log to \"" + QString::fromStdString(target) + "\". ";
        EXPECT_TRUE(dialogs->Errors[0].Text.startsWith(prefix))
            << dialogs->Errors[0].Text.toStdString();
        EXPECT_GT(dialogs->Errors[0].Text.size(), prefix.size() + 1) << "no reason given";
    }
}

// The error text is one line of 200,000 characters. The pane shows 65,536 of them and a marker
// line that counts the other 134,464, while the log and Copy entry give the full text.
TEST_F(MainFormResultLogTest, ALongLineIsShownCutWithAMarkerAndKeptWhole) {
    // A character outside the first 64 Ki, and one past the last that the pane shows.
    std::u16string errorText(65536 + 134464, u'x');
    errorText[65535] = u'A';
    errorText[65536] = u'B';
    errorText.back() = u'Z';
    Send(7, errorText);
    Send(0);

    const QString error = QString::fromStdU16String(errorText);
    EXPECT_EQ(form->ResultLog(), "Error: 7\r\n" + error + "\r\nOK\r\n");
    EXPECT_EQ(ShownLine(0), "Error: 7");
    EXPECT_EQ(ShownLine(1), error.left(65536));
    const QString marker =
        QString(kEllipsis) + " 134,464 more characters: File > Save log keeps the whole entry";
    EXPECT_EQ(ShownLine(2), marker);
    EXPECT_EQ(ShownLine(3), "OK");
    // Set apart from the entry's own text.
    QTextCursor atMarker(form->eResult->document()->findBlockByNumber(2));
    // charFormat describes the character before the cursor, so the cursor steps over the first
    // one.
    atMarker.movePosition(QTextCursor::NextCharacter);
    EXPECT_TRUE(atMarker.charFormat().fontItalic());
    QTextCursor atText(form->eResult->document()->findBlockByNumber(3));
    atText.movePosition(QTextCursor::NextCharacter);
    EXPECT_FALSE(atText.charFormat().fontItalic()) << "the marker's look went on to the next entry";

    EXPECT_EQ(CopyEntryFromLine(0), "Error: 7");
    EXPECT_EQ(CopyEntryFromLine(1), error);
    EXPECT_EQ(CopyEntryFromLine(2), error) << "the marker belongs to the entry it cuts";
    EXPECT_EQ(CopyEntryFromLine(3), "OK");
    EXPECT_EQ(CopyEntryFromLine(4), "OK") << "after the last entry: the last entry";
}

TEST_F(MainFormResultLogTest, AnEntryOfManyLinesIsCompleteInTheLog) {
    // 40,000 lines of 10 characters, beyond what the pane shows of one entry: 23,616 lines and
    // their CR LF left out.
    std::u16string errorText;
    for (int line = 1; line <= 40000; ++line) {
        // Pads to five digits: 100000 + 1 gives "100001", and without its first digit "00001".
        const std::string number = std::to_string(100000 + line).substr(1);
        errorText += u"line " + std::u16string(number.begin(), number.end());
        if (line < 40000) errorText += u"\r\n";
    }
    Send(7, errorText);
    Send(0);

    const QString error = QString::fromStdU16String(errorText);
    EXPECT_EQ(form->ResultLog(), "Error: 7\r\n" + error + "\r\nOK\r\n");
    EXPECT_FALSE(form->Sending());
    const int shownLines = 16 * 1024;
    EXPECT_EQ(ShownLine(1), "line 00001");
    EXPECT_EQ(ShownLine(shownLines), "line 16384");
    EXPECT_EQ(
        ShownLine(shownLines + 1),
        QString(kEllipsis) + " 283,390 more characters: File > Save log keeps the whole entry");
    EXPECT_EQ(ShownLine(shownLines + 2), "OK");
    EXPECT_EQ(CopyEntryFromLine(shownLines + 1), error);

    const std::string file = folder.File("log.txt");
    SaveLogAs(file);
    EXPECT_TRUE(ReadFileBytes(file) == Utf8(form->ResultLog()));
}

TEST_F(MainFormResultLogTest, CopyEntryWithAnEmptyLogLeavesTheClipboardAlone) {
    // The menu item is triggered directly below, because CopyEntryFromLine would clear this text
    // first.
    QApplication::clipboard()->setText("before");
    form->mnuCopyEntry->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    EXPECT_TRUE(dialogs->Errors.empty());
}

}  // namespace

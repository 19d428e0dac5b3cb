// Send text, Send file, Clear and the error box, driven through the window's own buttons and
// menu items with the trigger call scripted.
#include <sys/stat.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>
#include <climits>
#include <filesystem>
#include <stdexcept>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"

namespace {

// Plays scripted outcomes of the trigger call through the main window and checks the log, the
// error box and what the call was given. A test queues an answer or a failure, and for Send file
// also the open dialog's answer, before it clicks, then waits for the send to end. What the call
// received is read from `calls`, the boxes and start names from `dialogs`, and `reactions` is
// empty once the queued outcomes are used up. One form serves all the cases of a test, so the
// loops reset what they compare.
struct TOutcomeScript {
    int32_t Result;
    std::u16string ErrorText;
};

struct LogCase {
    const char* name;
    std::vector<TOutcomeScript> sends;
    QString expectedLog;
};

// An entry is OK for 0, else the number and the error text, with CR LF after it in both forms.
// That break is added even when the text already ends with one, so a text of "a" and CR LF leaves
// an empty line after the "a".
TEST_F(MainFormTest, EachSendAppendsItsOutcomeToTheLog) {
    const std::vector<LogCase> cases = {
        {"0 shows only OK, not the error text", {{0, u"ignored"}}, "OK\r\n"},
        {"non-zero: the number, then the error text", {{7, u"broken"}}, "Error: 7\r\nbroken\r\n"},
        {"negative", {{-1, u"x"}}, "Error: -1\r\nx\r\n"},
        {"smallest 32-bit result", {{INT32_MIN, u"m"}}, "Error: -2147483648\r\nm\r\n"},
        {"largest 32-bit result", {{INT32_MAX, u"m"}}, "Error: 2147483647\r\nm\r\n"},
        {"empty error text gives an empty line", {{5, u""}}, "Error: 5\r\n\r\n"},
        {"error text holding CR LF", {{3, u"a\r\nb"}}, "Error: 3\r\na\r\nb\r\n"},
        {"error text ending with CR LF", {{3, u"a\r\n"}}, "Error: 3\r\na\r\n\r\n"},
        {"any Unicode character",
         {{9, u"\u00fc\u20ac\U0001F600\u00a0\u4e2d"}},
         QString::fromUtf16(u"Error: 9\r\n\u00fc\u20ac\U0001F600\u00a0\u4e2d\r\n")},
        {"three sends in a row",
         {{0, u""}, {5, u"five"}, {0, u"zero"}},
         "OK\r\nError: 5\r\nfive\r\nOK\r\n"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.name);
        form->mnuClear->trigger();
        // All the answers of a case are queued first, and the sends below use them up in order.
        for (const TOutcomeScript& send : c.sends) Answer(send.Result, send.ErrorText);
        for (size_t i = 0; i < c.sends.size(); ++i) {
            form->btnSendText->click();
            WaitUntilSendEnds(*form);
            EXPECT_TRUE(form->eResult->textCursor().atEnd()) << "caret after the entry";
        }
        EXPECT_EQ(form->ResultLog(), c.expectedLog);
        EXPECT_EQ(form->ShownLog(), c.expectedLog) << "an entry this small shows as it is";
        // An answer left over would mean that a click did not reach the trigger call, and it would
        // be taken by the next case.
        EXPECT_TRUE(reactions.empty());
        EXPECT_TRUE(dialogs->Errors.empty());
    }
}

TEST_F(MainFormTest, ClearEmptiesTheLogAndTheNextEntryStartsItAgain) {
    Answer(0);
    Answer(4, u"four");
    form->mnuSendText->trigger();
    WaitUntilSendEnds(*form);
    form->mnuSendText->trigger();
    WaitUntilSendEnds(*form);
    ASSERT_EQ(form->ResultLog(), "OK\r\nError: 4\r\nfour\r\n");

    form->mnuClear->trigger();
    EXPECT_EQ(form->ResultLog(), "");

    Answer(0);
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    EXPECT_EQ(form->ResultLog(), "OK\r\n");
}

// Adds nothing to the fixture; it gives the failure tests a suite name of their own.
class MainFormFailureTest : public MainFormTest {};

// The box shows the message, with a full stop added after some endings. In these cases a letter, a
// digit, a colon and > get one, while a full stop, a closing bracket, a line break and an empty
// message stay as they are.
TEST_F(MainFormFailureTest, AFailedSendShowsTheErrorBoxAndChangesNothing) {
    const std::vector<std::pair<std::string, QString>> messages = {
        {"Connection refused", "Connection refused."},
        {"Ends with a digit 7", "Ends with a digit 7."},
        {"Ends with a colon:", "Ends with a colon:."},
        {"Ends with \xc3\xa9", QString::fromUtf8("Ends with \xc3\xa9.")},
        {"Already ends with a full stop.", "Already ends with a full stop."},
        {"Ends with a bracket (x)", "Ends with a bracket (x)"},
        {"Ends with a line break\r\n", "Ends with a line break\r\n"},
        {"", ""},
        {"<b>not markup</b>", "<b>not markup</b>."},
    };
    // Address, input and one log entry are put in place first, so that each failure has something
    // it could change.
    form->eAddress->setText("http://host:1/");
    form->eText->setPlainText("input\nkept");
    Answer(0);
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    ASSERT_EQ(form->ResultLog(), "OK\r\n");

    for (const auto& [message, expectedText] : messages) {
        SCOPED_TRACE(message);
        dialogs->Errors.clear();
        Fail(ESOAPHTTPException(message));
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
        ASSERT_EQ(dialogs->Errors.size(), 1u);
        // The title from the test program's file name, gui_tests.
        EXPECT_EQ(dialogs->Errors[0].Caption, "gui_tests");
        EXPECT_EQ(dialogs->Errors[0].Text, expectedText);
        EXPECT_EQ(form->ResultLog(), "OK\r\n");
        EXPECT_EQ(form->eAddress->text(), "http://host:1/");
        EXPECT_EQ(form->eText->toPlainText(), "input\nkept");
    }
}

TEST_F(MainFormFailureTest, EveryKindOfFailureIsCaughtByTheGuard) {
    struct Case {
        const char* name;
        // A function and not a ready exception, since the failures are of different types, one of
        // them a plain int. It runs when its case is reached, so one failure is queued at a time.
        std::function<void()> script;
        std::optional<QString> expectedText;  // nullopt: no box
    };
    const std::vector<Case> cases = {
        {"EAbort shows nothing", [this] { Fail(EAbort()); }, std::nullopt},
        {"a fault", [this] { Fail(ERemotableException("Server fault")); }, "Server fault."},
        {"a file that cannot be opened", [this] { Fail(EFOpenError("Cannot open")); },
         "Cannot open."},
        // Failures from outside the system's own classes read the same way as its own.
        {"a standard exception gets the full stop",
         [this] { Fail(std::runtime_error("out of range")); }, "out of range."},
        {"a standard exception ending in a bracket",
         [this] { Fail(std::runtime_error("vector::at (3)")); }, "vector::at (3)"},
        {"anything else", [this] { Fail(42); }, "Unknown error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs->Errors.clear();
        c.script();
        form->mnuSendText->trigger();
        WaitUntilSendEnds(*form);
        // Shows that the failure really was used. Without this the EAbort case would also pass if
        // no send had taken place, because it expects no box.
        EXPECT_TRUE(reactions.empty());
        if (c.expectedText) {
            ASSERT_EQ(dialogs->Errors.size(), 1u);
            EXPECT_EQ(dialogs->Errors[0].Text, *c.expectedText);
        } else {
            EXPECT_TRUE(dialogs->Errors.empty());
        }
        EXPECT_EQ(form->ResultLog(), "");
    }
}

// The pane's breaks become CR LF and nothing is added at the end, unlike Send file, which ends the
// last line with a break. The no-break space is a case because Qt's toPlainText turns it into a
// plain space.
TEST_F(MainFormTest, SendTextSendsThePaneWithCrLfLineBreaks) {
    const std::vector<std::pair<QString, std::u16string>> cases = {
        {"", u""},
        {"one line", u"one line"},
        {"a\nb", u"a\r\nb"},
        {"ends with a break\n", u"ends with a break\r\n"},
        {"\n\n", u"\r\n\r\n"},
        {QString::fromUtf16(u"tab\tand\u00a0no-break space kept"),
         u"tab\tand\u00a0no-break space kept"},
        {QString::fromUtf16(u"\U0001F600 \u4e2d\n\u00e9"), u"\U0001F600 \u4e2d\r\n\u00e9"},
    };
    for (const auto& [pane, expected] : cases) {
        SCOPED_TRACE(pane.toStdString());
        calls.clear();
        form->eText->setPlainText(pane);
        Answer(0);
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Text, expected);
    }
}

TEST_F(MainFormTest, TypedLineBreaksReachTheTriggerAsCrLf) {
    // sendEvent delivers the key before it returns, so the event can live on the stack.
    auto press = [this](int key, Qt::KeyboardModifiers modifiers, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(form->eText, &event);
    };
    press(Qt::Key_A, Qt::NoModifier, "a");
    press(Qt::Key_Return, Qt::NoModifier, "\r");
    press(Qt::Key_B, Qt::NoModifier, "b");
    // For Shift+Return Qt puts a line separator, U+2028, into the text and not a new paragraph. It
    // has to arrive as CR LF like the other breaks.
    press(Qt::Key_Return, Qt::ShiftModifier, "\r");
    press(Qt::Key_C, Qt::NoModifier, "c");
    press(Qt::Key_Enter, Qt::KeypadModifier, "\r");

    Answer(0);
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, u"a\r\nb\r\nc\r\n");
}

// Spaces at the ends, an empty address and a leading tab all go through. The longest address has
// 40,000 characters, more than the 32,767 a QLineEdit takes by default, so the box needs a higher
// limit for this to hold.
TEST_F(MainFormTest, TheAddressReachesTheTriggerUnchanged) {
    const std::vector<QString> addresses = {
        "http://localhost:50002/",   "  http://example.test:8080/soap  ", "",
        "\thttps://h\xc3\xa9.test/", QString(40000, QLatin1Char('x')),
    };
    for (const QString& address : addresses) {
        SCOPED_TRACE(address.left(40).toStdString());
        calls.clear();
        form->eAddress->setText(address);
        Answer(0);
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].Address, address.toStdString());
    }
}

TEST_F(MainFormTest, CancellingTheOpenDialogSendsNothing) {
    dialogs->FileAnswers.push_back(std::nullopt);
    form->btnSendFile->click();
    WaitUntilSendEnds(*form);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(form->ResultLog(), "");
    EXPECT_TRUE(dialogs->Errors.empty());
    // The recorded filter shows that the dialog was opened, so nothing was sent because of the
    // cancel and not because the click did nothing.
    ASSERT_EQ(dialogs->Filters.size(), 1u);
    EXPECT_EQ(dialogs->Filters[0], "Text Files (*.txt)");
}

TEST_F(MainFormTest, AFileThatCannotBeLoadedSendsNothingAndShowsTheBox) {
    const TTempFolder folder;
    const QString missing = QString::fromStdString(folder.File("no such file.txt"));
    // Two answers for two picks: the first names a file that is not there, the second cancels,
    // which is enough to record the name the dialog starts with.
    dialogs->FileAnswers.push_back(missing);
    dialogs->FileAnswers.push_back(std::nullopt);

    form->mnuSendFile->trigger();
    WaitUntilSendEnds(*form);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(form->ResultLog(), "");
    EXPECT_EQ(dialogs->Errors.size(), 1u);

    // The next pick starts with the name chosen last; a cancel keeps it.
    form->btnSendFile->click();
    WaitUntilSendEnds(*form);
    ASSERT_EQ(dialogs->StartNames.size(), 2u);
    EXPECT_EQ(dialogs->StartNames[0], "");
    EXPECT_EQ(dialogs->StartNames[1], missing);
}

// The byte order mark is dropped, a lone LF and a CR LF both come out as CR LF, and the last line
// gets a break that the file does not have.
TEST_F(MainFormTest, SendFileSendsTheFileAsLinesJoinedWithCrLf) {
    const TTempFolder folder;
    // The literal is split before the last "e" because a hex escape takes in all the hex digits
    // that follow, and "e" is one.
    const QString name = QString::fromStdString(folder.Write("\xc3\xbc input.txt",
                                                             "\xEF\xBB\xBFone\ntwo\r\nthr\xC3\xA9"
                                                             "e"));
    dialogs->FileAnswers.push_back(name);
    Answer(2, u"two");
    form->btnSendFile->click();
    WaitUntilSendEnds(*form);
    EXPECT_TRUE(dialogs->Errors.empty())
        << (dialogs->Errors.empty() ? std::string() : dialogs->Errors[0].Text.toStdString());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, u"one\r\ntwo\r\nthr\u00e9e\r\n");
    EXPECT_EQ(form->ResultLog(), "Error: 2\r\ntwo\r\n");
}

// Send file on what is no readable text file: the box names the file and the reason, nothing is
// sent, and Send file works again with a good file.
TEST_F(MainFormTest, SendFileOnWhatCannotBeSent) {
    const TTempFolder folder;
    const std::string directory = folder.Path().string();
    const std::string fifo = folder.File("pipe.txt");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so a
    // send that simply opened it would not end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = folder.Write("zeros.txt", "");
    // The added 2 GiB read as zero bytes, which is why the message names byte 0. The size is one
    // more than a signed 32-bit integer can hold, hence the shift in std::uintmax_t.
    std::filesystem::resize_file(sparse, std::uintmax_t{2} << 30);
    const QString good = QString::fromStdString(folder.Write("good.txt", "line\n"));
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {directory, "Cannot open file \"" + directory + "\". Is a directory"},
        {fifo, "Cannot open file \"" + fifo + "\". Is a FIFO, not a regular file"},
        {sparse, "File \"" + sparse + "\" holds a NUL character at byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->mnuClear->trigger();
        dialogs->Errors.clear();
        // Each round sends the good file, then the bad one, then the good one again, so the
        // failure lies between two sends that work.
        dialogs->FileAnswers.push_back(good);
        Answer(0);
        form->btnSendFile->click();
        WaitUntilSendEnds(*form);
        ASSERT_EQ(form->ResultLog(), "OK\r\n");
        // `calls` is not emptied between the cases, so the failing send is checked against the
        // count just before it.
        const std::size_t sent = calls.size();

        dialogs->FileAnswers.push_back(QString::fromStdString(c.name));
        form->btnSendFile->click();
        WaitUntilSendEnds(*form);
        ASSERT_EQ(dialogs->Errors.size(), 1u);
        // The box can add a full stop to a message, so the expected text goes through ErrorBoxText
        // and is not compared raw.
        EXPECT_EQ(dialogs->Errors[0].Text, QString::fromStdString(ErrorBoxText(c.message)));
        EXPECT_EQ(form->ResultLog(), "OK\r\n");
        EXPECT_EQ(calls.size(), sent);

        dialogs->FileAnswers.push_back(good);
        Answer(0);
        form->btnSendFile->click();
        WaitUntilSendEnds(*form);
        EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\n");
        EXPECT_EQ(dialogs->Errors.size(), 1u);
    }
}

}  // namespace

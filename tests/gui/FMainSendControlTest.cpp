// A send beside the window: what may be used while it runs, the ways to cancel it, closing the
// window during it, and what the status bar says.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTextDocument>
#include <string>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "settings/IniUtils.h"

namespace {

using namespace std::chrono_literals;

class MainFormSendControlTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->SetSettingsFileName(settingsFile);
        form->show();
        QApplication::setActiveWindow(form.get());
    }

    // Starts a send that waits at `gate` and runs the window until it is waiting there.
    void StartHeldSend(TSendGate& gate, int32_t result = 0) {
        AnswerAfter(gate, result);
        form->btnSendText->click();
        ASSERT_TRUE(form->Sending());
        RunEventsUntil([&gate] { return gate.Entered(); });
    }

    // What a send changes in the window while it runs; all as before it once it has ended.
    void ExpectSending(bool sending) const {
        EXPECT_EQ(form->Sending(), sending);
        EXPECT_EQ(form->btnSendText->isEnabled(), !sending);
        EXPECT_EQ(form->btnSendFile->isEnabled(), !sending);
        EXPECT_EQ(form->mnuSendText->isEnabled(), !sending);
        EXPECT_EQ(form->mnuSendFile->isEnabled(), !sending);
        EXPECT_EQ(form->mnuCancelSend->isEnabled(), sending);
        EXPECT_EQ(form->btnCancel->isVisible(), sending);
        const Qt::CursorShape pane = sending ? Qt::BusyCursor : Qt::IBeamCursor;
        EXPECT_EQ(form->eText->viewport()->cursor().shape(), pane);
        EXPECT_EQ(form->btnCancel->cursor().shape(), Qt::ArrowCursor);
        // Editing stays possible throughout.
        EXPECT_TRUE(form->eAddress->isEnabled());
        EXPECT_FALSE(form->eAddress->isReadOnly());
        EXPECT_TRUE(form->eText->isEnabled());
        EXPECT_FALSE(form->eText->isReadOnly());
    }

    QString Status() const { return form->lblSendStatus->text(); }

    TTempFolder folder;
    const std::string settingsFile = folder.File("quorvane.ini");
};

TEST_F(MainFormSendControlTest, OneSendAtATimeAndTheWindowIsUsableAgainAfterEveryEnd) {
    const struct {
        const char* name;
        int32_t result;
        bool cancel;
        QString log;
        QString statusStart;
    } cases[] = {
        {"answered OK", 0, false, "OK\r\n", "OK in "},
        {"answered with an error result", 7, false, "Error: 7\r\n\r\n", "Error: 7 in "},
        {"cancelled", 0, true, "", "Cancelled after "},
    };
    ExpectSending(false);
    EXPECT_EQ(Status(), "") << "empty at the start";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->mnuClear->trigger();
        TSendGate gate;
        StartHeldSend(gate, c.result);
        ExpectSending(true);

        // Nothing starts a second send while one runs.
        form->btnSendText->click();
        form->mnuSendFile->trigger();
        form->SendToTrigger(u"second");
        EXPECT_EQ(calls.size(), 1u);
        EXPECT_TRUE(dialogs->Filters.empty()) << "no open dialog during a send";
        // The address box and the input pane take typing.
        form->eText->setPlainText("typed meanwhile");
        form->eAddress->setText("http://typed.meanwhile/");

        if (c.cancel) {
            form->CancelSend();
        } else {
            gate.Open();
        }
        WaitUntilSendEnds(*form);
        ExpectSending(false);
        EXPECT_EQ(form->ResultLog(), c.log);
        EXPECT_TRUE(dialogs->Errors.empty());
        EXPECT_TRUE(Status().startsWith(c.statusStart)) << Status().toStdString();
        calls.clear();
    }

    // A failure: the box is shown once the send has ended, and the window is usable again.
    Fail(ESOAPHTTPException("refused"));
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    ExpectSending(false);
    ASSERT_EQ(dialogs->Errors.size(), 1u);
    EXPECT_EQ(dialogs->Errors[0].Text, "refused.");
    EXPECT_TRUE(Status().startsWith("Failed after ")) << Status().toStdString();
}

TEST_F(MainFormSendControlTest, TheSendTakesTheAddressAndTextAsTheyWereWhenItStarted) {
    form->eAddress->setText("http://first/");
    form->eText->setPlainText("first text");
    TSendGate gate;
    StartHeldSend(gate);
    form->eAddress->setText("http://second/");
    form->eText->setPlainText("second text");
    gate.Open();
    WaitUntilSendEnds(*form);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Address, "http://first/");
    EXPECT_EQ(calls[0].Text, u"first text");
}

TEST_F(MainFormSendControlTest, EscTheMenuItemAndTheButtonEachCancelAndNothingIsShown) {
    const struct {
        const char* name;
        std::function<void(TMainForm&)> cancel;
    } ways[] = {
        {"Esc in the input pane",
         [](TMainForm& form) { QTest::keyClick(form.eText, Qt::Key_Escape); }},
        {"Esc in the address box",
         [](TMainForm& form) { QTest::keyClick(form.eAddress, Qt::Key_Escape); }},
        {"Esc in the result pane",
         [](TMainForm& form) { QTest::keyClick(form.eResult, Qt::Key_Escape); }},
        {"Action > Cancel send", [](TMainForm& form) { form.mnuCancelSend->trigger(); }},
        {"the Cancel button", [](TMainForm& form) { form.btnCancel->click(); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        TSendGate gate;
        StartHeldSend(gate);
        way.cancel(*form);
        WaitUntilSendEnds(*form);
        ExpectSending(false);
        EXPECT_EQ(form->ResultLog(), "");
        EXPECT_TRUE(dialogs->Errors.empty());
        EXPECT_TRUE(Status().startsWith("Cancelled after ")) << Status().toStdString();
    }
    // Esc without a send leaves the panes as they are.
    form->eText->setPlainText("kept");
    QTest::keyClick(form->eText, Qt::Key_Escape);
    EXPECT_EQ(form->eText->toPlainText(), "kept");
}

TEST_F(MainFormSendControlTest, SendFileReadsTheFileOnTheWorkerAndCanBeCancelled) {
    const QString name = QString::fromStdString(folder.Write("in.txt", "line\n"));
    dialogs->FileAnswers.push_back(name);
    TSendGate gate;
    AnswerAfter(gate, 0);
    form->btnSendFile->click();
    RunEventsUntil([&gate] { return gate.Entered(); });
    ExpectSending(true);
    form->CancelSend();
    WaitUntilSendEnds(*form);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Text, u"line\r\n");
    EXPECT_EQ(form->ResultLog(), "");
    EXPECT_TRUE(dialogs->Errors.empty());
}

TEST_F(MainFormSendControlTest, ClosingDuringASendCancelsItWaitsAndWritesTheAddress) {
    TSendGate gate;
    form->eAddress->setText("http://kept.on.close/");
    StartHeldSend(gate);
    form->close();
    EXPECT_FALSE(form->Sending()) << "the worker was waited for";
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ReadIniString(settingsFile, "Settings", "Address", ""), "http://kept.on.close/");
    // The cancelled send's end, still queued, is dropped.
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ResultLog(), "");
    EXPECT_TRUE(dialogs->Errors.empty());
}

TEST_F(MainFormSendControlTest, EndingTheSessionDuringASendCancelsItWithoutWriting) {
    TSendGate gate;
    StartHeldSend(gate);
    QEvent quit(QEvent::Quit);
    QApplication::sendEvent(qApp, &quit);
    EXPECT_FALSE(form->Sending());
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(std::filesystem::exists(settingsFile));
}

TEST_F(MainFormSendControlTest, DestroyingTheWindowDuringASendWaitsForTheWorker) {
    TSendGate gate;
    StartHeldSend(gate);
    form.reset();  // must neither hang nor leave the worker running on a dead window
    QCoreApplication::processEvents();
}

TEST_F(MainFormSendControlTest, TheStatusBarShowsThePhaseAndTheProgressBarALargeBody) {
    TSendGate gate;
    reactions.push_back([&gate](TSendControl& control) {
        TSendProgress progress;
        progress.Phase = TSendPhase::Sending;
        progress.Sent = 3 * 1024 * 1024;
        progress.ToSend = 64 * 1024 * 1024;
        control.Report(progress);
        gate.Pass(control);
        return TriggerOutcome{};
    });
    form->btnSendText->click();
    RunEventsUntil([&] { return Status().startsWith("Sending 3.0 of 64.0 MiB ("); });
    RunEventsUntil([&] { return form->pbSend->isVisible(); });
    EXPECT_EQ(form->pbSend->value(), 46);  // 3/64 in thousandths
    gate.Open();
    WaitUntilSendEnds(*form);
    EXPECT_FALSE(form->pbSend->isVisible());
    EXPECT_TRUE(Status().startsWith("OK in ")) << Status().toStdString();
}

// An error text of some megabytes: lines ending in CR LF, some in a lone LF, the last in none.
std::u16string LargeErrorText() {
    std::u16string text;
    for (int line = 0; line < 100000; ++line) {
        text += u"line " + std::u16string(line % 50 + 1, u'x');
        text += line % 7 == 0 ? u"\n" : u"\r\n";
    }
    return text + u"last";
}

QString WithCrLfBreaks(const std::u16string& text) {
    QString log = QString::fromStdU16String(text);
    log.replace("\r\n", "\n");
    log.replace("\n", "\r\n");
    return log;
}

// Runs the window's events until the log holds something; true when the send was still going on
// then.
bool SendingWhenTheLogFirstFills(TMainForm& form) {
    RunEventsUntil([&form] { return !form.eResult->document()->isEmpty() || !form.Sending(); });
    return form.Sending();
}

TEST_F(MainFormSendControlTest, ALargeEntryGoesInSlicesWhileTheWindowKeepsAnswering) {
    const std::u16string errorText = LargeErrorText();
    Answer(7, errorText);
    form->btnSendText->click();
    ASSERT_TRUE(SendingWhenTheLogFirstFills(*form)) << "the whole entry went in at once";
    // Nothing is left to cancel, and nothing starts a second send meanwhile.
    EXPECT_FALSE(form->btnCancel->isVisible());
    EXPECT_FALSE(form->mnuCancelSend->isEnabled());
    EXPECT_FALSE(form->btnSendText->isEnabled());
    WaitUntilSendEnds(*form);
    ExpectSending(false);
    // Exactly as one insertion would have left it: no line break doubled or lost at a slice.
    EXPECT_EQ(form->ResultLog(), "Error: 7\r\n" + WithCrLfBreaks(errorText) + "\r\n");
    EXPECT_TRUE(form->eResult->textCursor().atEnd()) << "caret after the entry";

    Answer(0);
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    EXPECT_TRUE(form->ResultLog().endsWith("\r\nlast\r\nOK\r\n"));
}

TEST_F(MainFormSendControlTest, ClearDuringTheAppendOfALargeEntryLeavesTheLogEmpty) {
    Answer(7, LargeErrorText());
    form->btnSendText->click();
    ASSERT_TRUE(SendingWhenTheLogFirstFills(*form));
    form->mnuClear->trigger();
    ExpectSending(false);
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ResultLog(), "");
}

}  // namespace

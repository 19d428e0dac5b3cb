// The window's sends in the journal: a start and an end for each, under the name the user knows
// the text by, a file that could not be read as never sent, a send dropped by closing the window,
// and a journal that cannot be written shown in the status bar while the sends go on.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <fstream>
#include <nlohmann/json.hpp>

#include "FMainTestSupport.h"
#include "HeldFileLock.h"
#include "JournalLines.h"
#include "TempFolder.h"
#include "journal/JournalLocation.h"

namespace {

using nlohmann::json;

class MainFormJournalTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->SetSettingsFileName(folder.File("quorvane.ini"));
        form->SetJournalFileName(journal);
        QObject::connect(form.get(), &TMainForm::SendJournaled, [this] { ++journaled; });
    }

    TTempFolder folder;
    const std::string journal = folder.File("journal.jsonl");
    int journaled = 0;
};

TEST_F(MainFormJournalTest, EachSendHasItsStartAndItsEnd) {
    const QString file = QString::fromStdString(folder.Write("jobs.txt", "run\n"));
    const std::string missing = folder.File("missing.txt");
    dialogs->FileAnswers = {file, QString::fromStdString(missing)};
    Answer(0);
    Answer(7, u"seven");
    form->eAddress->setText("http://user:hidden@host:1/");
    form->eText->setPlainText("go");
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    form->btnSendFile->click();
    WaitUntilSendEnds(*form);
    form->btnSendFile->click();
    WaitUntilSendEnds(*form);
    // The ends are written on the journal's own thread.
    RunEventsUntil([this] { return journaled == 3; });
    ASSERT_EQ(dialogs->Errors.size(), 1u) << "the file that could not be read";

    const std::vector<json> records = JournalLines(journal);
    ASSERT_EQ(records.size(), 6u);
    const struct {
        std::string Name;
        json Bytes;
        json Result;
        const char* Delivery;  // only where the window itself knows it
    } expected[] = {
        {"input pane", 2, 0, nullptr},
        {file.toStdString(), 5, 7, nullptr},
        {missing, nullptr, nullptr, "not-sent"},
    };
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].Name);
        const json& start = records[2 * i];
        const json& end = records[2 * i + 1];
        EXPECT_EQ(start["record"], "start");
        EXPECT_EQ(end["record"], "end");
        EXPECT_EQ(start["id"], end["id"]);
        EXPECT_EQ(start["name"], expected[i].Name);
        EXPECT_EQ(start["program"], "quorvane");
        EXPECT_EQ(start["address"], "http://user:****@host:1/");
        EXPECT_EQ(start["bytes"], expected[i].Bytes);
        EXPECT_EQ(end["result"], expected[i].Result);
        if (expected[i].Delivery) {
            EXPECT_EQ(end["delivery"], expected[i].Delivery);
        }
    }
    EXPECT_NE(records[5]["error"], nullptr);
    EXPECT_EQ(ReadFileBytes(journal).find("hidden"), std::string::npos);
}

TEST_F(MainFormJournalTest, ASendDroppedByClosingTheWindowEndsCancelled) {
    TSendGate gate;
    AnswerAfter(gate);
    form->btnSendText->click();
    RunEventsUntil([&gate] { return gate.Entered(); });
    form->close();
    RunEventsUntil([this] { return journaled == 1; });
    const std::vector<json> records = JournalLines(journal);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1]["cancelled"], true);
    EXPECT_EQ(records[1]["delivery"], "unknown") << "the request may have left";
    EXPECT_EQ(journaled, 1);
}

TEST_F(MainFormJournalTest, AJournalThatCannotBeWrittenIsShownAndTheSendsGoOn) {
    const std::string blocker = folder.Write("blocker", "a file, not a folder");
    form->SetJournalFileName(blocker + "/journal.jsonl");
    Answer(0);
    Answer(0);
    for (int i = 0; i < 2; ++i) {
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\n");
    ASSERT_NE(form->lblJournalProblem, nullptr);
    EXPECT_TRUE(form->lblJournalProblem->text().startsWith("Cannot write the send journal"))
        << form->lblJournalProblem->text().toStdString();
    EXPECT_TRUE(dialogs->Errors.empty());
}

// Another process holds the journal's lock as the send ends: the window must not wait for it. The
// end record is written on the journal's own thread, which gives it up after a short while.
TEST_F(MainFormJournalTest, ALockedJournalNeverHoldsTheWindow) {
    form->SetJournalLockWait(std::chrono::milliseconds(20));
    TSendGate gate;
    AnswerAfter(gate);
    form->btnSendText->click();
    RunEventsUntil([&gate] { return gate.Entered(); });  // the start is written
    THeldFileLock held(journal);
    gate.Open();
    WaitUntilSendEnds(*form);
    RunEventsUntil([this] { return journaled == 1; });
    EXPECT_FALSE(held.WriterBlocked()) << "a record waited for the lock without a deadline";
    EXPECT_EQ(form->ResultLog(), "OK\r\n");
    ASSERT_NE(form->lblJournalProblem, nullptr);
    EXPECT_TRUE(form->lblJournalProblem->text().contains("lock"))
        << form->lblJournalProblem->text().toStdString();
    held.Release();
    EXPECT_EQ(JournalLines(journal).size(), 1u) << "the start, written before the request left";
}

TEST_F(MainFormJournalTest, TheSettingsTurnTheJournalOffOrKeepTheTexts) {
    const struct {
        const char* Name;
        std::string Settings;
        bool Journaled;
        bool TextKept;
    } cases[] = {
        {"default", "", true, false},
        {"texts kept", "[Journal]\nKeepTexts=1\n", true, true},
        {"off", "[Journal]\nEnabled=0\n", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempFolder own;
        const std::string settings = own.Write("quorvane.ini", c.Settings);
        // As the program has it, with no journal of its own set: the settings decide.
        TMainForm fresh;
        fresh.SetSettingsFileName(settings);
        EXPECT_EQ(fresh.JournalFileName(), c.Journaled ? CurrentJournalFile() : "");
        if (!c.Journaled) continue;

        form->SetSettingsFileName(settings);
        form->SetJournalFileName(own.File("journal.jsonl"));
        Answer(0);
        form->eText->setPlainText("job 3");
        const int before = journaled;
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
        RunEventsUntil([&] { return journaled == before + 1; });
        const std::vector<json> records = JournalLines(own.File("journal.jsonl"));
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(records[0].contains("text"), c.TextKept);
    }
}

}  // namespace

// The History window over hand-written journals: its rows and outcome texts, the filter, the
// full record, reloading, and Send again, which fills the input pane and sends nothing.
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimeZone>
#include <fstream>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "app/HistoryModel.h"
#include "app/HistoryWindow.h"

namespace {

// A send's two records; `endFields` empty for a send that has no end (yet).
std::string Send(const std::string& id, const std::string& name, const std::string& endFields,
                 const std::string& startFields = R"("bytes":1234)") {
    std::string lines = R"({"record":"start","id":")" + id +
                        R"(","time":"2026-12-18T02:00:00.123Z","program":"quorvane","pid":9,)"
                        R"("user":"op","address":"http://host:50002/soap","name":")" +
                        name + R"(","sha256":"00",)" + startFields + "}\n";
    if (!endFields.empty()) {
        lines += R"({"record":"end","id":")" + id +
                 R"(","time":"2026-12-18T02:00:01.500Z","program":"quorvane","pid":9,)"
                 R"("user":"op","address":"http://host:50002/soap","name":")" +
                 name + R"(","bytes":1234,"sha256":"00",)" + endFields + R"(,"seconds":1.5})" +
                 "\n";
    }
    return lines;
}

const std::string kOk = R"("delivery":"answered","cancelled":false,"result":0,"error":null)";

class HistoryWindowTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        journal = folder.File("journal.jsonl");
        form->SetJournalFileName(journal);
    }

    void Append(const std::string& lines) {
        std::ofstream(journal, std::ios::app | std::ios::binary) << lines;
    }
    // The journal is read on a thread of its own; its rows come through the event loop.
    static void WaitUntilRead(const THistoryWindow& history) {
        RunEventsUntil([&history] { return !history.Model()->Reading(); });
    }
    THistoryWindow& OpenHistory() {
        form->mnuHistory->trigger();
        EXPECT_NE(form->HistoryWindow(), nullptr);
        WaitUntilRead(*form->HistoryWindow());
        return *form->HistoryWindow();
    }
    static QString Cell(const THistoryWindow& history, int row, int column) {
        return history.Model()->index(row, column).data().toString();
    }
    static QStringList Column(const THistoryWindow& history, int column) {
        QStringList cells;
        for (int row = 0; row < history.Model()->rowCount(); ++row) {
            cells << Cell(history, row, column);
        }
        return cells;
    }
    static void Choose(THistoryWindow& history, int row) {
        history.tvSends->selectionModel()->setCurrentIndex(
            history.Model()->index(row, 0),
            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    TTempFolder folder{"quorvane-history"};
    std::string journal;
};

TEST_F(HistoryWindowTest, ShowsEachSendNewestFirstWithItsOutcome) {
    Append(Send("ok", "a.txt", kOk) +
           Send("error", "text#2",
                R"("delivery":"answered","cancelled":false,"result":7,"error":null)") +
           Send("failed", "-",
                R"("delivery":"not-sent","cancelled":false,"result":null,)"
                R"("error":"Connection refused\nto host")") +
           Send("cancelled", "input pane",
                R"("delivery":"not-sent","cancelled":true,"result":null,"error":null)") +
           Send("running", "b.txt", "", R"("bytes":null)"));
    THistoryWindow& history = OpenHistory();
    EXPECT_TRUE(history.isVisible());
    EXPECT_FALSE(history.isModal());

    EXPECT_EQ(Column(history, THistoryModel::ColName),
              (QStringList{"b.txt", "input pane", "-", "text#2", "a.txt"}));
    EXPECT_EQ(Column(history, THistoryModel::ColOutcome),
              (QStringList{"Outcome unknown", "Cancelled", "Failed: Connection refused to host",
                           "Error: 7", "OK"}));
    EXPECT_EQ(Column(history, THistoryModel::ColSeconds),
              (QStringList{"", "1.500", "1.500", "1.500", "1.500"}));
    const QString size = QLocale().toString(1234);
    EXPECT_EQ(Column(history, THistoryModel::ColSize), (QStringList{"", size, size, size, size}))
        << "no size where the text never came";
    EXPECT_EQ(Cell(history, 0, THistoryModel::ColAddress), "http://host:50002/soap");
    const QDateTime sent(QDate(2026, 12, 18), QTime(2, 0, 0, 123), QTimeZone::utc());
    EXPECT_EQ(Cell(history, 0, THistoryModel::ColTime),
              sent.toLocalTime().toString("yyyy-MM-dd HH:mm:ss"));
    EXPECT_EQ(history.lblStatus->text(), "5 sends.");
}

TEST_F(HistoryWindowTest, CtrlHInTheMainWindowOpensIt) {
    form->show();
    QApplication::setActiveWindow(form.get());
    form->eText->setFocus();
    QTest::keyClick(form->eText, Qt::Key_H, Qt::ControlModifier);
    ASSERT_NE(form->HistoryWindow(), nullptr);
    EXPECT_TRUE(form->HistoryWindow()->isVisible());
    EXPECT_EQ(form->eText->toPlainText(), "") << "the key went to the menu item, not the pane";
}

TEST_F(HistoryWindowTest, AMissingJournalIsAnEmptyListAndNoError) {
    THistoryWindow& history = OpenHistory();
    EXPECT_EQ(history.Model()->rowCount(), 0);
    EXPECT_EQ(history.lblStatus->text(), "No sends journaled yet.");
    EXPECT_TRUE(dialogs->Errors.empty());

    form->SetJournalFileName("");
    EXPECT_EQ(history.lblStatus->text(), "Sends are not journaled.");
}

TEST_F(HistoryWindowTest, TheFilterKeepsTheSendsWhoseAddressNameOrTextHoldsIt) {
    Append(Send("a", "Nightly-JOB.txt", kOk) +
           Send("b", "input pane", kOk, R"("bytes":3,"text":"run job 7")") +
           Send("c", "other.txt", kOk));
    THistoryWindow& history = OpenHistory();
    const struct {
        const char* Filter;
        QStringList Names;
        const char* Status;
    } cases[] = {
        {"job", {"input pane", "Nightly-JOB.txt"}, "2 sends."},
        {"OTHER", {"other.txt"}, "1 send."},
        {"50002/soap", {"other.txt", "input pane", "Nightly-JOB.txt"}, "3 sends."},
        {"missing", {}, "No send matches the filter."},
        {"", {"other.txt", "input pane", "Nightly-JOB.txt"}, "3 sends."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Filter);
        history.eFilter->setText(c.Filter);
        WaitUntilRead(history);
        EXPECT_EQ(Column(history, THistoryModel::ColName), c.Names);
        EXPECT_EQ(history.lblStatus->text(), c.Status);
    }
}

TEST_F(HistoryWindowTest, TheFullRecordOfTheChosenSendCanBeCopied) {
    Append(Send("only", "a.txt", kOk));
    THistoryWindow& history = OpenHistory();
    EXPECT_EQ(history.eRecord->toPlainText(), "") << "nothing chosen yet";
    EXPECT_FALSE(history.btnCopyRecord->isEnabled());

    Choose(history, 0);
    const QString record = history.eRecord->toPlainText();
    EXPECT_TRUE(record.startsWith("{\n  \"record\": \"start\",\n  \"id\": \"only\","))
        << record.toStdString();
    EXPECT_TRUE(record.contains("\n{\n  \"record\": \"end\",")) << record.toStdString();
    EXPECT_TRUE(history.eRecord->isReadOnly());
    EXPECT_TRUE(history.eRecord->textInteractionFlags() & Qt::TextSelectableByKeyboard);

    QGuiApplication::clipboard()->clear();
    history.btnCopyRecord->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), record);
}

TEST_F(HistoryWindowTest, SendAgainFillsTheInputPaneAndSendsNothing) {
    Append(Send("kept", "input pane", kOk, R"("bytes":14,"text":"line 1\r\nzwei ü")") +
           Send("plain", "a.txt", kOk));
    form->eText->setPlainText("typed before");
    THistoryWindow& history = OpenHistory();

    Choose(history, 0);  // its text was not kept
    EXPECT_FALSE(history.btnSendAgain->isEnabled());
    EXPECT_FALSE(history.lblTextNote->isHidden());

    Choose(history, 1);
    ASSERT_TRUE(history.btnSendAgain->isEnabled());
    EXPECT_TRUE(history.lblTextNote->isHidden());
    history.btnSendAgain->click();
    EXPECT_EQ(form->eText->toPlainText(), QString::fromUtf8("line 1\nzwei ü"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(form->Sending());
    EXPECT_TRUE(calls.empty());

    // What the pane held before is one undo away.
    form->eText->undo();
    EXPECT_EQ(form->eText->toPlainText(), "typed before");
}

TEST_F(HistoryWindowTest, TheWindowsOwnSendShowsOnceItsEndIsJournaled) {
    THistoryWindow& history = OpenHistory();
    ASSERT_EQ(history.Model()->rowCount(), 0);
    Answer(7, u"seven");
    form->eText->setPlainText("go");
    form->btnSendText->click();
    WaitUntilSendEnds(*form);
    RunEventsUntil([&history] { return history.Model()->rowCount() == 1; });
    WaitUntilRead(history);
    ASSERT_EQ(history.Model()->rowCount(), 1);
    EXPECT_EQ(Cell(history, 0, THistoryModel::ColName), "input pane");
    EXPECT_EQ(Cell(history, 0, THistoryModel::ColOutcome), "Error: 7");
}

TEST_F(HistoryWindowTest, ReloadShowsNewSendsAndEndsAndKeepsTheChoice) {
    Append(Send("first", "a.txt", kOk) + Send("second", "b.txt", ""));
    THistoryWindow& history = OpenHistory();
    Choose(history, 0);
    ASSERT_EQ(Cell(history, 0, THistoryModel::ColOutcome), "Outcome unknown");

    Append(R"({"record":"end","id":"second","result":5,"error":null,"seconds":2})"
           "\n" +
           Send("third", "c.txt", kOk));
    form->RefreshHistory();  // as a send of the window ends
    WaitUntilRead(history);
    EXPECT_EQ(Column(history, THistoryModel::ColName), (QStringList{"c.txt", "b.txt", "a.txt"}));
    EXPECT_EQ(Cell(history, 1, THistoryModel::ColOutcome), "Error: 5");
    EXPECT_EQ(history.tvSends->selectionModel()->currentIndex().row(), 1) << "still b.txt";
    EXPECT_TRUE(history.eRecord->toPlainText().contains("\"result\": 5"));

    // Opening it again reads afresh too.
    Append(Send("fourth", "d.txt", kOk));
    OpenHistory();
    EXPECT_EQ(Cell(history, 0, THistoryModel::ColName), "d.txt");
}

TEST_F(HistoryWindowTest, OlderSendsComeAsTheListIsScrolledDown) {
    std::string lines;
    const int sends = 1200;
    for (int i = 0; i < sends; ++i) lines += Send(std::to_string(i), std::to_string(i), kOk);
    Append(lines);
    THistoryWindow& history = OpenHistory();
    THistoryModel& model = *history.Model();
    ASSERT_LT(model.rowCount(), sends) << "the whole journal read at once";
    EXPECT_TRUE(history.lblStatus->text().endsWith("older ones as you scroll down."));
    while (model.canFetchMore({})) {
        model.fetchMore({});
        EXPECT_FALSE(model.canFetchMore({})) << "a second page asked for while one is read";
        WaitUntilRead(history);
    }
    ASSERT_EQ(model.rowCount(), sends);
    for (int row = 0; row < sends; ++row) {
        ASSERT_EQ(Cell(history, row, THistoryModel::ColName), QString::number(sends - 1 - row));
    }
    EXPECT_EQ(history.lblStatus->text(), "1200 sends.");
}

// Opening History and typing a filter only start a reading: the window goes on at once, and the
// rows come in batches as the reading thread finds them, where the window's own thread read and
// filtered the whole journal before it answered again.
TEST_F(HistoryWindowTest, TheJournalIsReadOffTheWindowsThreadAndRowsComeAsFound) {
    std::string lines;
    const int sends = 130;
    for (int i = 0; i < sends; ++i) {
        lines += Send(std::to_string(i), (i % 2 ? "odd-" : "even-") + std::to_string(i), kOk);
    }
    Append(lines);
    form->mnuHistory->trigger();
    ASSERT_NE(form->HistoryWindow(), nullptr);
    THistoryWindow& history = *form->HistoryWindow();
    THistoryModel& model = *history.Model();
    const struct {
        const char* Filter;
        int Rows;
    } cases[] = {{"", sends}, {"odd", sends / 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Filter);
        if (*c.Filter) history.eFilter->setText(c.Filter);
        EXPECT_EQ(model.rowCount(), 0) << "read on the window's thread";
        EXPECT_EQ(history.lblStatus->text(), "Reading the journal...");
        int insertions = 0;
        const QMetaObject::Connection counting = QObject::connect(
            &model, &QAbstractItemModel::rowsInserted, [&insertions] { ++insertions; });
        WaitUntilRead(history);
        QObject::disconnect(counting);
        EXPECT_EQ(model.rowCount(), c.Rows);
        EXPECT_GE(insertions, 2) << "the rows came all at once, not as they were found";
        EXPECT_EQ(Cell(history, 0, THistoryModel::ColName), QString("odd-%1").arg(sends - 1));
    }
}

TEST_F(HistoryWindowTest, DamagedLinesAreCountedInTheStatus) {
    Append("{\"record\":\"sta\n" + Send("a", "a.txt", kOk));
    THistoryWindow& history = OpenHistory();
    EXPECT_EQ(history.Model()->rowCount(), 1);
    EXPECT_EQ(history.lblStatus->text(), "1 send. 1 damaged line of the journal skipped.");
}

TEST_F(HistoryWindowTest, EveryControlHasAnAccessibleNameAndTheKeyboardReachesIt) {
    THistoryWindow& history = OpenHistory();
    for (QWidget* control : std::initializer_list<QWidget*>{
             history.eFilter, history.tvSends, history.eRecord, history.btnCopyRecord,
             history.btnSendAgain, history.btnReload, history.btnClose}) {
        EXPECT_FALSE(control->accessibleName().isEmpty()) << control->objectName().toStdString();
        EXPECT_NE(control->focusPolicy() & Qt::TabFocus, 0) << control->objectName().toStdString();
    }
    EXPECT_EQ(history.lblFilter->buddy(), history.eFilter);
    QApplication::setActiveWindow(&history);
    QTest::keyClick(&history, Qt::Key_Escape);
    EXPECT_FALSE(history.isVisible());
}

}  // namespace

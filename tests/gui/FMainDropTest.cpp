// A file dropped on the window: sent as Send file sends it once the user confirms; refused, with a
// word why, when it cannot be the one file of one send. Text dropped into the input pane is still
// text.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QUrl>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "common/ErrorText.h"

namespace {

std::unique_ptr<QMimeData> DragData(const std::vector<QUrl>& urls, const QString& text = {}) {
    auto data = std::make_unique<QMimeData>();
    if (!urls.empty()) data->setUrls(QList<QUrl>(urls.begin(), urls.end()));
    // A file manager's drag carries the paths as text too, a browser's link its address.
    if (!text.isEmpty()) data->setText(text);
    return data;
}

// A drag over `target`, dropped there when its enter is taken; then what the window does once the
// drop has ended. Whether the enter was taken.
bool DragAndDrop(QWidget* target, const QMimeData& data) {
    const QPoint middle = target->rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (!enter.isAccepted()) return false;
    QDropEvent drop(middle, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    QApplication::processEvents();
    return true;
}

std::vector<std::string> ErrorTexts(const TScriptedDialogs& dialogs) {
    std::vector<std::string> texts;
    for (const TShownError& error : dialogs.Errors) texts.push_back(error.Text.toStdString());
    return texts;
}

class FileDropTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->show();  // its FormShow fills in the stored address
        form->eAddress->setText(kAddress);
    }

    QUrl File(std::string_view name, std::string_view bytes) const {
        return QUrl::fromLocalFile(QString::fromStdString(folder.Write(name, bytes)));
    }
    // A symbolic link `name` in the folder to `target`, which need not exist.
    QUrl Link(std::string_view name, const std::filesystem::path& target) const {
        const std::string link = folder.File(name);
        std::filesystem::create_symlink(target, link);
        return QUrl::fromLocalFile(QString::fromStdString(link));
    }

    const QString kAddress = "http://operator:Secret-9@triggers.test:8080/soap";
    TTempFolder folder{"quorvane-drop"};
};

struct TDropCase {
    std::string Name;
    std::vector<QUrl> Urls;
    std::vector<bool> Confirmations = {};  // the user's answers to the question
    std::vector<QString> Questions = {};
    std::vector<std::u16string> Sent = {};
    std::vector<std::string> Errors = {};
};

TEST_F(FileDropTest, ADroppedFileIsSentOnceConfirmedAndAnythingElseIsRefused) {
    const QString to = " to http://operator:****@triggers.test:8080/soap?";
    const std::string folderName = folder.Path().string();
    const std::vector<TDropCase> cases = {
        {.Name = "confirmed",
         .Urls = {File("report.txt", "a\nb")},
         .Confirmations = {true},
         .Questions = {"Send report.txt (3 bytes)" + to},
         .Sent = {u"a\r\nb\r\n"}},
        {.Name = "declined",
         .Urls = {File("report.txt", "a\nb")},
         .Confirmations = {false},
         .Questions = {"Send report.txt (3 bytes)" + to}},
        {.Name = "a larger file, its size in KiB",
         .Urls = {File("big.log", std::string(4608, 'x'))},
         .Confirmations = {true},
         .Questions = {"Send big.log (4.5 KiB)" + to},
         .Sent = {std::u16string(4608, u'x') + u"\r\n"}},
        {.Name = "a link, named by the file whose content is sent",
         .Urls = {Link("report.txt.lnk", folder.Write("real.csv", "1;2"))},
         .Confirmations = {true},
         .Questions = {"Send " +
                       QString::fromStdString(
                           std::filesystem::canonical(folder.File("real.csv")).string()) +
                       " (3 bytes) through the link report.txt.lnk" + to},
         .Sent = {u"1;2\r\n"}},
        {.Name = "a link to nothing, by its own name",
         .Urls = {Link("gone.txt", folder.File("missing.txt"))},
         .Confirmations = {false},
         .Questions = {"Send gone.txt" + to}},
        {.Name = "two files",
         .Urls = {File("a.txt", "a"), File("b.txt", "b")},
         .Errors = {ErrorBoxText("Drop one file at a time: a send takes one file")}},
        {.Name = "a file and a web address",
         .Urls = {File("a.txt", "a"), QUrl("https://example.test/")},
         .Errors = {ErrorBoxText("Drop one file at a time: a send takes one file")}},
        {.Name = "a web address, its password not shown",
         .Urls = {QUrl("https://user:Secret-9@example.test/report.txt")},
         .Errors = {ErrorBoxText("Only a file on this computer can be sent, not "
                                 "\"https://user@example.test/report.txt\"")}},
        {.Name = "a folder",
         .Urls = {QUrl::fromLocalFile(QString::fromStdString(folderName))},
         .Errors = {ErrorBoxText("\"" + folderName + "\" is a folder: drop a file")}},
    };
    for (const TDropCase& c : cases) {
        SCOPED_TRACE(c.Name);
        dialogs->SendConfirmations.assign(c.Confirmations.begin(), c.Confirmations.end());
        dialogs->SendQuestions.clear();
        dialogs->Errors.clear();
        calls.clear();
        for (size_t i = 0; i < c.Sent.size(); ++i) Answer(0);

        const auto data = DragData(c.Urls);
        EXPECT_TRUE(DragAndDrop(form->eResult->viewport(), *data));
        WaitUntilSendEnds(*form);

        EXPECT_EQ(dialogs->SendQuestions, c.Questions);
        std::vector<std::u16string> sent;
        for (const TTriggerCallSeen& call : calls) {
            EXPECT_EQ(call.Address, kAddress.toStdString());
            sent.push_back(call.Text);
        }
        EXPECT_EQ(sent, c.Sent);
        EXPECT_EQ(ErrorTexts(*dialogs), c.Errors);
    }
    EXPECT_TRUE(dialogs->FileAnswers.empty()) << "no open dialog";
}

// Whatever Send file makes of a file, a drop of it makes the same: the text sent, or the error.
TEST_F(FileDropTest, ADroppedFileGoesAsSendFileSendsIt) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"lines.txt", "one\rtwo\r\nthree\n"},
        {"utf16.txt", std::string("\xFF\xFE"
                                  "A\0B\0",
                                  6)},
        {"malformed.txt",
         "\xEF\xBB\xBF"
         "a\xC3"},
        {"nul.txt", std::string("a\0b", 3)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const QUrl file = File(name, bytes);
        std::vector<std::vector<std::u16string>> sent;
        std::vector<std::vector<std::string>> errors;
        for (const bool dropped : {false, true}) {
            calls.clear();
            dialogs->Errors.clear();
            reactions.clear();
            Answer(0);
            if (dropped) {
                dialogs->SendConfirmations.push_back(true);
                const auto data = DragData({file}, file.toLocalFile());
                EXPECT_TRUE(DragAndDrop(form->eText->viewport(), *data));
            } else {
                dialogs->FileAnswers.push_back(file.toLocalFile());
                form->btnSendFile->click();
            }
            WaitUntilSendEnds(*form);
            sent.emplace_back();
            for (const TTriggerCallSeen& call : calls) sent.back().push_back(call.Text);
            errors.push_back(ErrorTexts(*dialogs));
        }
        EXPECT_EQ(sent[1], sent[0]);
        EXPECT_EQ(errors[1], errors[0]);
        EXPECT_EQ(sent[0].size() + errors[0].size(), 1u) << "sent, or refused";
    }
    EXPECT_EQ(form->eText->toPlainText(), "") << "the path is not dropped into the pane as text";
}

TEST_F(FileDropTest, ADropWhileASendRunsIsRefused) {
    TSendGate gate;
    AnswerAfter(gate);
    form->btnSendText->click();
    ASSERT_TRUE(RunEventsUntil([&gate] { return gate.Entered(); }));

    const auto data = DragData({File("report.txt", "a")});
    EXPECT_TRUE(DragAndDrop(form->eText->viewport(), *data));
    EXPECT_TRUE(dialogs->SendQuestions.empty());
    EXPECT_EQ(ErrorTexts(*dialogs),
              std::vector<std::string>{
                  ErrorBoxText("A send is running: drop the file again once it has ended")});

    gate.Open();
    WaitUntilSendEnds(*form);
    EXPECT_EQ(calls.size(), 1u);
}

struct TDragCase {
    std::string Name;
    std::vector<QUrl> Urls = {};
    QString Text = {};
    bool OverInputPane = false;  // else over the row of buttons
    bool Taken = false;
    QString InputPaneAfter = {};
};

// The window takes a drag that carries a file; one of text is the panes' as it always was.
TEST_F(FileDropTest, OnlyADragThatCarriesAFileIsTheWindows) {
    const QUrl file = File("report.txt", "a");
    const std::vector<TDragCase> cases = {
        {.Name = "a file over the buttons", .Urls = {file}, .OverInputPane = false, .Taken = true},
        {.Name = "a file, with its path as text, over the input pane",
         .Urls = {file},
         .Text = file.toLocalFile(),
         .OverInputPane = true,
         .Taken = true},
        {.Name = "text over the input pane",
         .Text = "typed elsewhere",
         .OverInputPane = true,
         .Taken = true,
         .InputPaneAfter = "typed elsewhere"},
        {.Name = "a browser's link over the input pane",
         .Urls = {QUrl("https://example.test/a")},
         .Text = "https://example.test/a",
         .OverInputPane = true,
         .Taken = true,
         .InputPaneAfter = "https://example.test/a"},
        {.Name = "text over the buttons", .Text = "words", .OverInputPane = false, .Taken = false},
    };
    for (const TDragCase& c : cases) {
        SCOPED_TRACE(c.Name);
        form->eText->clear();
        dialogs->SendQuestions.clear();
        const bool fileDrag = c.Taken && c.InputPaneAfter.isEmpty();
        if (fileDrag) dialogs->SendConfirmations.push_back(false);

        const auto data = DragData(c.Urls, c.Text);
        QWidget* target = c.OverInputPane ? form->eText->viewport() : form->btnSendText;
        EXPECT_EQ(DragAndDrop(target, *data), c.Taken);

        EXPECT_EQ(dialogs->SendQuestions.size(), fileDrag ? 1u : 0u);
        EXPECT_EQ(form->eText->toPlainText(), c.InputPaneAfter);
    }
    EXPECT_TRUE(dialogs->Errors.empty());
}

}  // namespace

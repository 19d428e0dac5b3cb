// The window against hostile servers, files and settings places, with the real send routine and
// scripted dialogs: the error box shows the message, the result log keeps what it had, and the
// next send to a good server logs "OK", so the window is still usable.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FolderLock.h"
#include "FMainTestSupport.h"
#include "RawHttpServer.h"
#include "common/ErrorText.h"
#include "service/HTTPRIO.h"
#include "service/IWebSrviTrg1.h"
#include "settings/IniUtils.h"
#include "transport/HTTPReqResp.h"

namespace {

using testsupport::HttpResponse;
using testsupport::RawHttpServer;
using testsupport::TRawReply;
using namespace std::chrono_literals;

const std::string kAction = "WEBSRVISERTRG#ExecuteTrigger";

std::string GoodReply() {
    return HttpResponse(
        "HTTP/1.1 200 OK", {"Content-Type: text/xml"},
        "<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body>"
        "<NS1:ExecuteTriggerResponse xmlns:NS1=\"WEBSRVISERTRG\"><return>0</return>"
        "<AErrorText></AErrorText></NS1:ExecuteTriggerResponse></e:Body></e:Envelope>");
}

// A window with scripted dialogs whose sends go to a raw server that answers well unless told
// otherwise. It sends once before each case so that "the log is untouched" means something.
class HostileWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        form = std::make_unique<TMainForm>();
        auto scripted = std::make_unique<TScriptedDialogs>();
        dialogs = scripted.get();
        form->SetDialogs(std::move(scripted));
        server.SetResponder(
            [](const std::string&, std::size_t) { return TRawReply::Close(GoodReply()); });
        form->eAddress->setText(QString::fromStdString(server.Url("/soap")));
        form->eText->setPlainText("text");
    }

    // The send routine with a transport of its own: time-outs small enough for a test.
    void UseTotalTimeout(std::chrono::milliseconds total) {
        form->SetTriggerCall([total](const std::string& address, std::u16string_view text) {
            auto transport = std::make_unique<THTTPReqResp>();
            transport->TotalTimeout = total;
            auto rio = std::make_shared<THTTPRIO>(nullptr, std::move(transport));
            TriggerOutcome outcome;
            outcome.Result =
                GetTriggerService(false, address, rio)->ExecuteTrigger(text, outcome.ErrorText);
            return outcome;
        });
    }

    // Sends once to the good server, then runs `act`, which must end in exactly one error box,
    // and sends once more; returns the box's text.
    QString ErrorBetweenGoodSends(const std::function<void()>& act) {
        form->mnuClear->trigger();
        dialogs->Errors.clear();
        form->btnSendText->click();
        EXPECT_EQ(form->ResultLog(), "OK\r\n");
        act();
        EXPECT_EQ(form->ResultLog(), "OK\r\n") << "the failed send logged something";
        QString text =
            dialogs->Errors.empty() ? QString("(no error box)") : dialogs->Errors[0].Text;
        EXPECT_EQ(dialogs->Errors.size(), 1u);
        form->btnSendText->click();
        EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\n") << "the window is not usable afterwards";
        EXPECT_EQ(dialogs->Errors.size(), 1u);
        return text;
    }

    QString Expected(const std::string& message) const {
        return QString::fromStdString(ErrorBoxText(message));
    }
    QString PlatformFailure(const std::string& description) const {
        return Expected(description + " - URL:" + server.Url("/soap") + " - SOAPAction:" + kAction);
    }

    RawHttpServer server;
    std::unique_ptr<TMainForm> form;
    TScriptedDialogs* dialogs = nullptr;
};

std::string TooManyHeaderLines() {
    std::string lines;
    for (int i = 0; i < 10000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "X-Filler-%05d: %021d\r\n", i, i);
        lines += line;
    }
    return lines;
}

TEST_F(HostileWindowTest, BrokenRepliesShowTheirMessage) {
    RawHttpServer bystander;
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
    const std::string dtd = "<?xml version=\"1.0\"?>\n<!DOCTYPE e:Envelope [<!ENTITY x SYSTEM \"" +
                            bystander.Url("/x") +
                            "\">]><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/"
                            "\"><e:Body/></e:Envelope>";
    const struct {
        const char* what;
        std::string reply;
        TRawReply::TMode mode;
        QString expected;
    } cases[] = {
        {"no HTTP status line", "SSH-2.0-OpenSSH_9.2\r\n\r\n", TRawReply::TMode::Close,
         PlatformFailure("Received HTTP/0.9 when not allowed")},
        {"reset in the middle of the body",
         head + "Content-Length: 100000\r\n\r\n" + std::string(1000, 'a'), TRawReply::TMode::Reset,
         PlatformFailure("Recv failure: Connection reset by peer")},
        {"10,000 header lines", head + TooManyHeaderLines() + "\r\n", TRawReply::TMode::Close,
         PlatformFailure("Too large response headers: 307205 > 307200")},
        {"document type with an external entity",
         HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/xml"}, dtd), TRawReply::TMode::Close,
         Expected("Document type declarations are not accepted\r\nLine: 2\r\n" +
                  dtd.substr(dtd.find('\n') + 1, 40))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ErrorBetweenGoodSends([&] {
                      TRawReply reply = TRawReply::Close(c.reply);
                      reply.mode = c.mode;
                      server.Push(reply);
                      form->btnSendText->click();
                  }),
                  c.expected);
    }
    EXPECT_EQ(bystander.ConnectionCount(), 0u);
}

TEST_F(HostileWindowTest, AServerThatNeverAnswersTimesOut) {
    UseTotalTimeout(1500ms);
    const QString shown = ErrorBetweenGoodSends([&] {
        server.Push(TRawReply::Hang());
        form->btnSendText->click();
    });
    // "Operation timed out after <milliseconds> milliseconds with 0 bytes received"
    const QString start = "Operation timed out after ";
    const QString end = PlatformFailure(" milliseconds with 0 bytes received");
    ASSERT_TRUE(shown.startsWith(start)) << shown.toStdString();
    ASSERT_TRUE(shown.endsWith(end)) << shown.toStdString();
    bool isNumber = false;
    shown.mid(start.size(), shown.size() - start.size() - end.size()).toInt(&isNumber);
    EXPECT_TRUE(isNumber) << shown.toStdString();
}

// Send file on what is no readable text file: the box names the file and the reason, nothing
// goes to the server, and Send file works again with a good file.
TEST_F(HostileWindowTest, SendFileOnWhatCannotBeSent) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = QDir(dir.path()).canonicalPath().toStdString();
    const std::string fifo = folder + "/pipe.txt";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = folder + "/zeros.txt";
    {
        QFile file(QString::fromStdString(sparse));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(qint64{2} << 30));
    }
    const std::string good = folder + "/good.txt";
    {
        QFile file(QString::fromStdString(good));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("line\n");
    }
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {folder, "Cannot open file \"" + folder + "\". Is a directory"},
        {fifo, "Cannot open file \"" + fifo + "\". Is a FIFO, not a regular file"},
        {sparse, "File \"" + sparse + "\" holds a NUL character at byte 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        form->mnuClear->trigger();
        dialogs->Errors.clear();
        dialogs->FileAnswers.push_back(QString::fromStdString(good));
        form->btnSendFile->click();
        ASSERT_EQ(form->ResultLog(), "OK\r\n");
        const std::size_t requests = server.RequestCount();

        dialogs->FileAnswers.push_back(QString::fromStdString(c.name));
        form->btnSendFile->click();
        ASSERT_EQ(dialogs->Errors.size(), 1u);
        EXPECT_EQ(dialogs->Errors[0].Text, Expected(c.message));
        EXPECT_EQ(form->ResultLog(), "OK\r\n");
        EXPECT_EQ(server.RequestCount(), requests);

        dialogs->FileAnswers.push_back(QString::fromStdString(good));
        form->btnSendFile->click();
        EXPECT_EQ(form->ResultLog(), "OK\r\nOK\r\n");
        EXPECT_EQ(dialogs->Errors.size(), 1u);
    }
}

// Root is not bound by permission bits, but an immutable folder refuses new entries to anyone.
// Anyone else gets a folder without write permission. The folder is writable again at the end.
class TLockedFolder {
  public:
    explicit TLockedFolder(std::string folder) : folder_(std::move(folder)) {
        immutable_ = SetImmutable(true);
        locked_ = immutable_ || (::geteuid() != 0 && ::chmod(folder_.c_str(), 0500) == 0);
    }
    ~TLockedFolder() { Unlock(); }
    TLockedFolder(const TLockedFolder&) = delete;
    TLockedFolder& operator=(const TLockedFolder&) = delete;

    bool Locked() const { return locked_; }
    void Unlock() {
        if (immutable_) SetImmutable(false);
        immutable_ = false;
        ::chmod(folder_.c_str(), 0700);
    }

  private:
    bool SetImmutable(bool on) { return SetFolderImmutable(folder_, on); }

    std::string folder_;
    bool immutable_ = false;
    bool locked_ = false;
};

// The window starts with the stored address and closes without a word; the file keeps its value.
TEST_F(HostileWindowTest, SettingsInAFolderThatCannotBeWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    const std::string settings = folder + "/quorvane.ini";
    const QByteArray content = "[Settings]\r\nAddress=http://stored/\r\n";
    {
        QFile file(QString::fromStdString(settings));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    TLockedFolder locked(folder);
    if (!locked.Locked()) GTEST_SKIP() << "no way to keep this user from writing in a folder";
    form->SetSettingsFileName(settings);
    form->show();
    EXPECT_EQ(form->eAddress->text(), "http://stored/");
    form->eAddress->setText("http://typed/");
    form->close();
    locked.Unlock();

    EXPECT_TRUE(dialogs->Errors.empty());
    QFile file(QString::fromStdString(settings));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), content);
    EXPECT_EQ(QDir(QString::fromStdString(folder))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"quorvane.ini"});
}

}  // namespace

// What the window keeps from one run to the next beside the address: the addresses last sent
// to, offered in the address box, and its size, place and pane border. Each test runs two
// windows, one after the other, on one settings file.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStringListModel>
#include <QTest>
#include <memory>
#include <string>

#include "FMainTestSupport.h"
#include "TempFolder.h"

namespace {

class MainFormRememberedTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        form->SetSettingsFileName(settingsFile);
    }

    // The next start of the program, on the same settings file.
    std::unique_ptr<TMainForm> NextRun() {
        auto next = std::make_unique<TMainForm>();
        next->SetSettingsFileName(settingsFile);
        next->show();
        QApplication::processEvents();
        return next;
    }

    void SendTo(const QString& address) {
        form->eAddress->setText(address);
        form->btnSendText->click();
        WaitUntilSendEnds(*form);
    }

    static QStringList Offered(const TMainForm& window) {
        return static_cast<QStringListModel*>(window.eAddress->completer()->model())->stringList();
    }

    TTempFolder folder;
    const std::string settingsFile = folder.File("quorvane.ini");
};

TEST_F(MainFormRememberedTest, AddressesSentToComeBackNewestFirstWithoutPasswords) {
    form->show();
    EXPECT_TRUE(Offered(*form).isEmpty());
    Answer(0);
    SendTo("http://one.test/");
    Answer(0);
    SendTo("http://user:secret@two.test/");
    // A send that fails still went to the address: the service may be down just now.
    Fail(ESOAPHTTPException("refused"));
    SendTo("http://down.test/");
    dialogs->Errors.clear();
    Answer(0);
    SendTo("http://one.test/");
    const QStringList expected = {"http://one.test/", "http://down.test/", "http://user@two.test/"};
    EXPECT_EQ(Offered(*form), expected) << "offered at once, in this run";
    form->close();
    EXPECT_EQ(ReadFileBytes(settingsFile).find("secret"), std::string::npos);

    const std::unique_ptr<TMainForm> next = NextRun();
    EXPECT_EQ(Offered(*next), expected);
    EXPECT_EQ(next->eAddress->text(), "http://one.test/") << "the Address key as before";
}

TEST_F(MainFormRememberedTest, DownArrowOffersEveryAddressAndTypingNarrowsThem) {
    folder.Write("quorvane.ini",
                 "[RecentAddresses]\nAddress1=http://alpha.test/\nAddress2=http://beta.test/\n"
                 "Address3=https://alpha.example/\n");
    form->show();
    QApplication::setActiveWindow(form.get());
    form->eAddress->setFocus();
    QCompleter* completer = form->eAddress->completer();
    ASSERT_NE(completer, nullptr);

    QTest::keyClick(form->eAddress, Qt::Key_Down);
    ASSERT_TRUE(completer->popup()->isVisible());
    EXPECT_EQ(completer->completionCount(), 3) << "every address, whatever the box holds";
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Down);
    QTest::keyClick(completer->popup(), Qt::Key_Return);
    EXPECT_EQ(form->eAddress->text(), "http://beta.test/");
    EXPECT_FALSE(completer->popup()->isVisible());

    form->eAddress->clear();
    QTest::keyClicks(form->eAddress, "ALPHA");
    ASSERT_TRUE(completer->popup()->isVisible());
    EXPECT_EQ(completer->completionCount(), 2);
    QTest::keyClick(completer->popup(), Qt::Key_Escape);
    EXPECT_EQ(form->eAddress->text(), "ALPHA") << "nothing taken without a choice";
}

TEST_F(MainFormRememberedTest, SizePlaceAndPaneBorderComeBack) {
    form->show();
    QApplication::processEvents();
    form->resize(560, 420);
    form->move(30, 40);
    form->Splitter1->SetFirstPaneSize(100);
    QApplication::processEvents();
    form->close();

    const std::unique_ptr<TMainForm> next = NextRun();
    EXPECT_EQ(next->size(), QSize(560, 420));
    EXPECT_EQ(next->pos(), QPoint(30, 40));
    EXPECT_EQ(next->Splitter1->sizes().value(0), 100);
    EXPECT_FALSE(next->isMaximized());
}

TEST_F(MainFormRememberedTest, AMaximisedWindowComesBackMaximisedOverItsNormalPlace) {
    form->show();
    QApplication::processEvents();
    form->resize(500, 380);
    form->move(20, 25);
    form->setWindowState(Qt::WindowMaximized);
    QApplication::processEvents();
    form->close();

    const std::unique_ptr<TMainForm> next = NextRun();
    EXPECT_TRUE(next->isMaximized());
    next->setWindowState(Qt::WindowNoState);
    QApplication::processEvents();
    EXPECT_EQ(next->size(), QSize(500, 380));
    EXPECT_EQ(next->pos(), QPoint(20, 25));
}

TEST_F(MainFormRememberedTest, APlaceOffEveryScreenKeepsItsSizeOnly) {
    const QSize designed = form->size();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const struct {
        const char* Name;
        std::string Window;  // the [Window] section's lines
        QSize Size;
        std::optional<QPoint> Place;  // nothing: wherever the desktop puts it
        int InputPane;
    } cases[] = {
        {.Name = "nothing stored: the designed size",
         .Window = "",
         .Size = designed,
         .Place = std::nullopt,
         .InputPane = form->Splitter1->FirstPaneSize()},
        {.Name = "on the screen",
         .Window = "Left=10\nTop=12\nWidth=400\nHeight=300\nInputPaneHeight=0\n",
         .Size = {400, 300},
         .Place = QPoint(10, 12),
         .InputPane = 0},
        {.Name = "off every screen",
         .Window = "Left=" + std::to_string(screen.right() + 500) +
                   "\nTop=12\nWidth=400\nHeight=300\nInputPaneHeight=50\n",
         .Size = {400, 300},
         .Place = std::nullopt,
         .InputPane = 50},
        {.Name = "a pane taller than the window",
         .Window = "Left=10\nTop=12\nWidth=400\nHeight=300\nInputPaneHeight=5000\n",
         .Size = {400, 300},
         .Place = QPoint(10, 12),
         .InputPane = form->Splitter1->FirstPaneSize()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        folder.Write("quorvane.ini", "[Window]\n" + c.Window);
        TMainForm window;
        window.SetSettingsFileName(settingsFile);
        window.show();
        QApplication::processEvents();
        EXPECT_EQ(window.size(), c.Size);
        if (c.Place) {
            EXPECT_EQ(window.pos(), *c.Place);
        } else {
            EXPECT_TRUE(screen.contains(window.pos())) << "placed on the screen";
        }
        EXPECT_EQ(window.Splitter1->sizes().value(0), c.InputPane);
    }
}

}  // namespace

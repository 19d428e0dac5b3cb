// quorvane --address URL: the window opens with that address in the box instead of the stored
// one, and the box is then what it always is: what is sent, and what a close keeps.
#include <QLineEdit>
#include <string>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "settings/IniUtils.h"

namespace {

class MainFormStartAddressTest : public MainFormTest {
  protected:
    void SetUp() override {
        MainFormTest::SetUp();
        folder.Write("quorvane.ini", "[Settings]\r\nAddress=http://stored.test/\r\n");
        form->SetSettingsFileName(settingsFile);
    }

    TTempFolder folder;
    const std::string settingsFile = folder.File("quorvane.ini");
};

TEST_F(MainFormStartAddressTest, TheGivenAddressReplacesTheStoredOne) {
    for (const QString& given : {QString("http://given.test:8/p"), QString()}) {
        SCOPED_TRACE(given.toStdString());
        TMainForm window;
        window.SetSettingsFileName(settingsFile);
        window.SetStartAddress(given);
        window.show();
        EXPECT_EQ(window.eAddress->text(), given);
        window.hide();
    }
    EXPECT_EQ(ReadIniString(settingsFile, "Settings", "Address", "<absent>"), "http://stored.test/")
        << "showing must not write";
}

TEST_F(MainFormStartAddressTest, TheGivenAddressIsSentAndKeptOnClose) {
    form->SetStartAddress("http://given.test:9/");
    form->show();
    Answer(0);
    form->SendToTrigger(u"x");
    WaitUntilSendEnds(*form);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Address, "http://given.test:9/");
    form->close();
    EXPECT_EQ(ReadIniString(settingsFile, "Settings", "Address", "<absent>"),
              "http://given.test:9/");
}

}  // namespace

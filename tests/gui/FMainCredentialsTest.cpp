#include <QLabel>
#include <QLineEdit>

#include "FMainTestSupport.h"

namespace {

TEST(CredentialsDialog, HidesThePasswordAndHandsBackWhatWasTyped) {
    TCredentialsDialog dialog("http://h.test/", "Staff", false);
    EXPECT_EQ(dialog.PasswordEdit()->echoMode(), QLineEdit::Password);
    EXPECT_TRUE(dialog.PromptLabel()->text().contains("http://h.test/"));
    EXPECT_TRUE(dialog.PromptLabel()->text().contains("Staff"));

    dialog.UserNameEdit()->setText(QString::fromUtf8("J\xc3\xbcrgen"));
    dialog.PasswordEdit()->setText("p@ss word");
    const std::optional<TCredentials> accepted = dialog.Credentials(QDialog::Accepted);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->UserName, "J\xc3\xbcrgen");
    EXPECT_EQ(accepted->Password, "p@ss word");

    EXPECT_FALSE(dialog.Credentials(QDialog::Rejected).has_value()) << "cancel";
}

TEST(CredentialsDialog, NamesTheProxyWhenTheProxyAsks) {
    TCredentialsDialog server("http://h.test/", "", false);
    TCredentialsDialog proxy("http://h.test/", "", true);
    EXPECT_NE(server.windowTitle(), proxy.windowTitle());
    EXPECT_TRUE(proxy.PromptLabel()->text().contains("proxy"));
}

}  // namespace

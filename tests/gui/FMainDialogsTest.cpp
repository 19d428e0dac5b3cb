// The real error box: its text, and the details behind "Show Details…" that a person can select
// and copy into a report.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "app/FMainDialogs.h"

namespace {

struct TSeenBox {
    QString Text;
    QString Details;
    int Buttons = 0;
    bool DetailsSelectable = false;
    bool DetailsReadOnly = false;
};

// Shows the box through the real dialogs and looks at it while it is open, then presses OK.
TSeenBox ShowAndLook(const QString& text, const QString& details) {
    TSeenBox seen;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        look.stop();
        seen.Text = box->text();
        seen.Details = box->detailedText();
        seen.Buttons = static_cast<int>(box->buttons().size());
        if (const auto* edit = box->findChild<QTextEdit*>()) {
            seen.DetailsReadOnly = edit->isReadOnly();
            seen.DetailsSelectable =
                (edit->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
        }
        box->button(QMessageBox::Ok)->click();
    });
    look.start();
    QWidget owner;
    TQtFormDialogs().ShowError(&owner, "quorvane", text, details);
    return seen;
}

TEST(FMainDialogs, ErrorBoxDetailsSitBehindTheirButtonAndCanBeSelected) {
    const QString details = "Address: http://127.0.0.1:1/soap\nHTTP/1.1 404 Not Found";
    const TSeenBox seen = ShowAndLook("Not Found (404) - 'http://127.0.0.1:1/soap'", details);
    EXPECT_EQ(seen.Text, "Not Found (404) - 'http://127.0.0.1:1/soap'");
    EXPECT_EQ(seen.Details, details);
    // OK and "Show Details…".
    EXPECT_EQ(seen.Buttons, 2);
    EXPECT_TRUE(seen.DetailsReadOnly);
    EXPECT_TRUE(seen.DetailsSelectable);
}

TEST(FMainDialogs, ErrorBoxWithoutDetailsOffersOnlyOk) {
    const TSeenBox seen = ShowAndLook("Cannot open file.", QString());
    EXPECT_EQ(seen.Text, "Cannot open file.");
    EXPECT_TRUE(seen.Details.isEmpty());
    EXPECT_EQ(seen.Buttons, 1);
}

}  // namespace

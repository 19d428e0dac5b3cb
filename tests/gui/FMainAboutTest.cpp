// Help > About Quorvane: what it says, and that the keyboard reaches it and selects in it.
#include <curl/curlver.h>
#include <libxml/xmlversion.h>
#include <unicode/uvernum.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <string>
#include <vector>

#include "FMainTestSupport.h"
#include "TempFolder.h"
#include "app/AboutDialog.h"

namespace {

// The lines of an About text, with the settings and journal lines to expect in it. The versions
// are those the program was built against, which here are the ones it runs with.
std::vector<QString> AboutLines(const QString& settingsLine, const QString& journalLine) {
    // The version macros must be string literals, because they join the text beside them at
    // compile time. The empty entries are the blank lines of the text and count in the comparison
    // like any other line.
    return {QStringLiteral("Quorvane " QUORVANE_VERSION),
            "Sends a text to the ExecuteTrigger operation of a SOAP service and logs what it "
            "answers.",
            "",
            QStringLiteral("Qt " QT_VERSION_STR),
            QStringLiteral("libcurl " LIBCURL_VERSION),
            QStringLiteral("libxml2 " LIBXML_DOTTED_VERSION),
            QStringLiteral("ICU " U_ICU_VERSION),
            "",
            settingsLine,
            journalLine,
            "",
            "Licence: proprietary. All rights reserved by the Quorvane developers."};
}

// libcurl's line also names its TLS library, which has no version macro here.
std::vector<QString> LinesWithoutTlsLibrary(const QString& text) {
    std::vector<QString> lines;
    // The split keeps empty parts, so blank lines stay in the result and a missing one is noticed.
    for (QString line : text.split(QLatin1Char('\n'))) {
        // "libcurl 8.5.0 (OpenSSL/3.0.13)" becomes "libcurl 8.5.0". A line without the closing
        // parenthesis passes through whole.
        if (line.startsWith(QStringLiteral("libcurl ")) && line.endsWith(QLatin1Char(')'))) {
            line.truncate(line.indexOf(QStringLiteral(" (")));
        }
        lines.push_back(line);
    }
    return lines;
}

// What goes into AboutText, and the two lines that must come out for it. A case that leaves
// Journal out passes an empty name, for which the text reads "(none)".
struct TAboutCase {
    std::string Name;
    TSettingsFiles Settings;
    std::string Journal = {};
    QString SettingsLine;
    QString JournalLine;
};

TEST(AboutText, NamesTheVersionsTheFilesAndTheLicence) {
    TTempFolder folder("quorvane-about");
    // Two of the three files are really written, because the text depends on what exists: a file
    // that is present is simply named, while the missing one is marked "(not written yet)" when
    // nothing else can be read.
    const std::string beside = folder.Write("quorvane.ini", "[Settings]\n");
    const std::string administrators = folder.Write("xdg-quorvane.ini", "[Settings]\n");
    const std::string users = folder.File("user-quorvane.ini");  // not made yet
    const QString besideName = QString::fromStdString(beside);
    // In each Settings the first list holds the files that may be read and the next value the file
    // that is kept. With {users, administrators} the first does not exist, so the second is named
    // as read and the first as kept. An empty kept name gives the "no home folder" wording.
    const std::vector<TAboutCase> cases = {
        {.Name = "beside the executable, no journal",
         .Settings = {{beside}, beside, {}},
         .SettingsLine = "Settings: " + besideName,
         .JournalLine = "Journal: (none)"},
        {.Name = "with a journal",
         .Settings = {{beside}, beside, {}},
         .Journal = "/home/op/.local/state/quorvane/journal.jsonl",
         .SettingsLine = "Settings: " + besideName,
         .JournalLine = "Journal: /home/op/.local/state/quorvane/journal.jsonl"},
        {.Name = "installed, the administrator's file read until the user has one",
         .Settings = {{users, administrators}, users, {}},
         .SettingsLine =
             QString::fromStdString("Settings: read from " + administrators + ", kept in " + users),
         .JournalLine = "Journal: (none)"},
        {.Name = "no file yet",
         .Settings = {{users}, users, {}},
         .SettingsLine = QString::fromStdString("Settings: " + users + " (not written yet)"),
         .JournalLine = "Journal: (none)"},
        {.Name = "no home folder",
         .Settings = {{administrators}, {}, {}},
         .SettingsLine = QString::fromStdString("Settings: " + administrators +
                                                ", not kept: there is no home folder"),
         .JournalLine = "Journal: (none)"},
    };
    for (const TAboutCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString text = AboutText(c.Settings, c.Journal);
        // Whole lists are compared, so an extra, missing or reordered line fails too. Only the
        // real text is stripped of the TLS library; the expected lines never had it.
        EXPECT_EQ(LinesWithoutTlsLibrary(text), AboutLines(c.SettingsLine, c.JournalLine));
    }
}

// Goes the whole way from the key press to the dialogs object, which records the About text for
// the test to read.
TEST_F(MainFormTest, HelpAboutIsTheLastMenuAndNamesTheWindowsFiles) {
    TTempFolder folder("quorvane-about");
    const std::string settings = folder.Write("quorvane.ini", "[Settings]\n");
    form->SetSettingsFileName(settings);
    form->SetJournalFileName("/var/tmp/journal.jsonl");
    form->show();
    // Menu shortcuts work only in the active window, so Alt+H would go nowhere without this.
    QApplication::setActiveWindow(form.get());

    const QList<QAction*> bar = form->MainMenu1->actions();
    // Taking the last entry of an empty list is undefined, so the test stops here if the menu bar
    // has none.
    ASSERT_FALSE(bar.isEmpty());
    EXPECT_EQ(bar.back(), form->mnuHelp->menuAction());
    EXPECT_EQ(form->mnuHelp->title(), "&Help");
    EXPECT_EQ(form->mnuHelp->actions(), QList<QAction*>{form->mnuAbout});

    // Alt+H opens the menu; the item's hotkey is given as the menu opens.
    QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
    // The next key is sent to the menu itself, so it must be open first.
    ASSERT_TRUE(RunEventsUntil([this] { return form->mnuHelp->isVisible(); }));
    EXPECT_EQ(form->mnuAbout->text(), "&About Quorvane");
    QTest::keyClick(form->mnuHelp, Qt::Key_A);
    ASSERT_TRUE(RunEventsUntil([this] { return !dialogs->AboutTexts.empty(); }));

    // The wait above ends at the first text; this also rules out a second one from the same key
    // press.
    ASSERT_EQ(dialogs->AboutTexts.size(), 1u);
    const QStringList lines = dialogs->AboutTexts.front().split(QLatin1Char('\n'));
    EXPECT_TRUE(lines.contains("Settings: " + QString::fromStdString(settings)));
    EXPECT_TRUE(lines.contains("Journal: /var/tmp/journal.jsonl"));
}

TEST(AboutDialog, ItsTextCanBeSelectedByMouseAndKeyboard) {
    // The tags show that the text is taken literally: read as rich text, they would vanish from
    // the selection and the last comparison would fail.
    const QString text = QStringLiteral("Quorvane 1.0\n<b>not markup</b>");
    TAboutDialog dialog(text);
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(RunEventsUntil([&dialog] { return dialog.isActiveWindow(); }));

    QLabel* label = dialog.TextLabel();
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(dialog.focusWidget(), label) << "the keyboard selects in the text at once";
    // Ctrl+Home puts the cursor at the start, and Ctrl+Shift+End extends the selection from there
    // over both lines.
    QTest::keyClick(label, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(label, Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier);
    QString selected = label->selectedText();
    // Qt separates the lines of a selection with U+2029 instead of a line feed, so they are turned
    // back before comparing.
    selected.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    EXPECT_EQ(selected, text);

    // The spy must exist before the key press, or it would miss the signal. The label has the
    // focus, so Escape has to get past it to the dialog.
    QSignalSpy closed(&dialog, &QDialog::finished);
    QTest::keyClick(label, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
}

}  // namespace

#include "app/AboutDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>
#include <QtGlobal>

#include "common/LibraryVersions.h"

namespace {

constexpr int kIconSize = 64;

QString Text(const std::string& text) {
    return QString::fromStdString(text);
}

// Which file the settings are read from and which one they are kept in: the same file but for
// an installed program whose user has none of their own yet.
QString SettingsLine(const TSettingsFiles& files) {
    const QString read = Text(SettingsFileToRead(files));
    const QString written = Text(files.WriteFile);
    if (read.isEmpty()) return QStringLiteral("Settings: (none)");
    QString line;
    if (written.isEmpty()) {
        line = QStringLiteral("Settings: %1, not kept: there is no home folder").arg(read);
    } else if (read == written) {
        line = QStringLiteral("Settings: %1").arg(read);
    } else {
        line = QStringLiteral("Settings: read from %1, kept in %2").arg(read, written);
    }
    if (!QFileInfo::exists(read)) line += QStringLiteral(" (not written yet)");
    return line;
}

}  // namespace

QString AboutText(const TSettingsFiles& settings, const std::string& journalFile) {
    const QString journal = journalFile.empty() ? QStringLiteral("(none)") : Text(journalFile);
    return QStringLiteral(
               "Quorvane %1\n"
               "Sends a text to the ExecuteTrigger operation of a SOAP service and "
               "logs what it answers.\n"
               "\n"
               "Qt %2\n"
               "libcurl %3\n"
               "libxml2 %4\n"
               "ICU %5\n"
               "\n"
               "%6\n"
               "Journal: %7\n"
               "\n"
               "Licence: proprietary. All rights reserved by the Quorvane developers.")
        .arg(QStringLiteral(QUORVANE_VERSION), QString::fromLatin1(qVersion()),
             Text(CurlVersionText()), Text(LibXml2VersionText()), Text(IcuVersionText()),
             SettingsLine(settings), journal);
}

TAboutDialog::TAboutDialog(const QString& text, QWidget* parent)
    : QDialog(parent), text_(new QLabel(text, this)) {
    setWindowTitle(tr("About Quorvane"));
    // File names and versions are copied into bug reports: the text is selectable by mouse and by
    // keyboard, and never read as markup.
    text_->setTextFormat(Qt::PlainText);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text_->setFocusPolicy(Qt::StrongFocus);
    text_->setAccessibleName(tr("About Quorvane"));

    auto* icon = new QLabel(this);
    icon->setPixmap(QApplication::windowIcon().pixmap(kIconSize, kIconSize));
    icon->setAlignment(Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addWidget(text_, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(buttons);
    // The text has the focus, so that the keyboard selects in it at once; Esc and Enter close.
    text_->setFocus();
}

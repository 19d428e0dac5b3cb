#include "app/FMainDialogs.h"

#include <QCheckBox>
#include <QClipboard>
#include <QDate>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "app/AboutDialog.h"
#include "app/ConnectionDialog.h"
#include "app/QtText.h"
#include "app/ShownEntry.h"
#include "app/TextFileSave.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"

namespace {

// Shows a file dialog set up but for its filter and the name it starts with (`startName`, its
// folder included; empty for none); the one name chosen, or std::nullopt when cancelled.
std::optional<QString> ChosenFileName(QFileDialog& dialog, const QString& filter,
                                      const QString& startName) {
    dialog.setNameFilter(filter);
    if (!startName.isEmpty()) {
        const QFileInfo start(startName);
        dialog.setDirectory(start.absolutePath());
        dialog.selectFile(start.fileName());
    }
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return std::nullopt;
    return chosen.first();
}

}  // namespace

std::optional<QString> TQtFormDialogs::AskOpenFileName(QWidget* owner, const QString& filter,
                                                       const QString& startName) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // AnyFile: a typed name comes back even when no such file exists; loading reports it.
    dialog.setFileMode(QFileDialog::AnyFile);
    return ChosenFileName(dialog, filter, startName);
}

std::optional<QString> TQtFormDialogs::AskSaveFileName(QWidget* owner, const QString& filter,
                                                       const QString& startName) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // A name typed without an extension is saved as a text file.
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    return ChosenFileName(dialog, filter, startName);
}

namespace {

constexpr int kDetailsColumns = 80;
constexpr int kDetailsLines = 16;

// Qt sizes the details for a line or two of prose, and a short message makes the box narrow; an
// HTTP head and a body excerpt read best in a fixed-pitch font, a terminal's width and more lines.
void FitDetailsForReading(QMessageBox& box) {
    auto* details = box.findChild<QTextEdit*>();
    if (details == nullptr) return;
    details->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    const QFontMetrics metrics(details->font());
    details->setMinimumWidth(metrics.horizontalAdvance(QLatin1Char('x')) * kDetailsColumns);
    details->setFixedHeight(metrics.lineSpacing() * kDetailsLines);
}

// A box lays its text out whole, at once and again at every paint, and cannot scroll: a service's
// fault of a million characters held the window up for seconds. What a box shows of a text is cut
// to what a person reads in it; the details scroll, and take more.
constexpr TShownLimits kErrorTextLimits{.LineLength = 1024, .EntryLength = 4096, .EntryLines = 32};
constexpr TShownLimits kErrorDetailsLimits{
    .LineLength = 4096, .EntryLength = 64 * 1024, .EntryLines = 1024};
constexpr std::u16string_view kBoxKeepsWhole = u": Copy and Save\u2026 keep the whole text";

QString ShownInBox(const QString& text, const TShownLimits& limits,
                   std::u16string_view keptWhole = {}) {
    return QString::fromStdU16String(ShownText(ViewOf(text), limits, keptWhole));
}

// A label wraps a line only where a word ends: a run of characters without a blank wider than
// the box would run off its edge, out of sight and unmarked. A zero-width space after every
// kWrapRun characters of such a run lets the label wrap it there; it is in the label only, never
// in what Copy and Save give.
constexpr int kWrapRun = 64;

QString WrappableInLabel(const QString& shown) {
    QString wrappable;
    wrappable.reserve(shown.size() + shown.size() / kWrapRun);
    int run = 0;
    for (const QChar c : shown) {
        // Never between the halves of a surrogate pair, nor before a mark that goes with the
        // character before it.
        if (run >= kWrapRun && !c.isLowSurrogate() && !c.isMark() && !c.isSpace()) {
            wrappable += QChar(0x200B);
            run = 0;
        }
        wrappable += c;
        run = c.isSpace() ? 0 : run + 1;
    }
    return wrappable;
}

// Dated as the log is: the day tells saved errors apart.
QString DefaultErrorFileName() {
    return QStringLiteral("quorvane-error-%1.txt").arg(QDate::currentDate().toString(Qt::ISODate));
}

// A button of `box` that runs `clicked` and leaves the box open.
void AddKeepOpenButton(QMessageBox& box, const QString& label, std::function<void()> clicked) {
    QPushButton* button = box.addButton(label, QMessageBox::ActionRole);
    // Every button of a message box closes it; this one acts and leaves it open, so that the
    // user can still read, copy and save.
    QObject::disconnect(button, &QAbstractButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QAbstractButton::clicked, &box, std::move(clicked));
}

}  // namespace

void TQtFormDialogs::ShowError(QWidget* owner, const QString& caption, const QString& text,
                               const QString& details) {
    const QString shownText = ShownInBox(text, kErrorTextLimits, kBoxKeepsWhole);
    QMessageBox box(QMessageBox::Critical, caption, WrappableInLabel(shownText), QMessageBox::Ok,
                    owner);
    // Messages carry server texts; never let them be read as markup.
    box.setTextFormat(Qt::PlainText);
    // Qt shows the detailed text as plain text in a read-only box that can be selected from.
    bool cut = shownText != text;
    if (!details.isEmpty()) {
        const QString shownDetails = ShownInBox(details, kErrorDetailsLimits, kBoxKeepsWhole);
        cut = cut || shownDetails != details;
        box.setDetailedText(shownDetails);
        FitDetailsForReading(box);
    }
    if (cut) OfferWholeText(box, caption, details.isEmpty() ? text : text + "\n\n" + details);
    // Enter and Esc close the box, as they did before it had more than one button.
    box.setDefaultButton(QMessageBox::Ok);
    box.setEscapeButton(QMessageBox::Ok);
    box.exec();
}

void TQtFormDialogs::OfferWholeText(QMessageBox& box, const QString& caption,
                                    const QString& whole) {
    AddKeepOpenButton(box, QStringLiteral("&Copy"),
                      [whole] { QGuiApplication::clipboard()->setText(whole); });
    AddKeepOpenButton(box, QStringLiteral("&Save\u2026"), [this, &box, caption, whole] {
        const std::optional<QString> chosen =
            AskSaveFileName(&box, QString::fromLatin1(kTextFileFilter),
                            QDir::home().filePath(DefaultErrorFileName()));
        if (!chosen) return;
        try {
            TTextFileSave file(*chosen, "the error text");
            file.Write(ViewOf(whole));
            file.Commit();
        } catch (const Exception& e) {
            ShowError(&box, caption, QString::fromStdString(ErrorBoxText(e.what())), {});
        }
    });
}

TCredentialsDialog::TCredentialsDialog(const TCredentialsQuestion& question, bool offerKeyring,
                                       QWidget* parent)
    : QDialog(parent),
      prompt_(new QLabel(this)),
      userName_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      rememberInKeyring_(new QCheckBox(tr("Remember in the &keyring"), this)) {
    setWindowTitle(question.ForProxy ? tr("Proxy authentication") : tr("Authentication"));
    // The scheme tells the user which account is meant: a Windows domain account for NTLM.
    QString prompt = question.ForProxy
                         ? tr("The proxy for %1 asks for a user name and a password (%2).")
                         : tr("%1 asks for a user name and a password (%2).");
    prompt =
        prompt.arg(QString::fromStdString(question.Host), QString::fromStdString(question.Scheme));
    if (!question.Realm.empty()) {
        prompt += QLatin1Char('\n') + tr("Realm: %1").arg(QString::fromStdString(question.Realm));
    }
    prompt_->setTextFormat(Qt::PlainText);
    // The host and the realm come from the service: a label lays out all it is given.
    prompt_->setText(WrappableInLabel(ShownInBox(prompt, kErrorTextLimits)));
    prompt_->setWordWrap(true);

    password_->setEchoMode(QLineEdit::Password);

    auto* fields = new QFormLayout;
    fields->addRow(tr("&User name:"), userName_);
    fields->addRow(tr("&Password:"), password_);
    // Offered only where a keyring answers: a box that could not keep its promise is not shown.
    rememberInKeyring_->setVisible(offerKeyring);
    if (offerKeyring) fields->addRow(QString(), rememberInKeyring_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

TCredentialsDialog::~TCredentialsDialog() {
    // Do not leave the password in the edit box's buffers longer than needed.
    password_->clear();
}

std::optional<TCredentialsAnswer> TCredentialsDialog::Answer(int dialogResult) const {
    if (dialogResult != QDialog::Accepted) return std::nullopt;
    return TCredentialsAnswer{
        .Credentials = {userName_->text().toStdString(), password_->text().toStdString()},
        .InKeyring = !rememberInKeyring_->isHidden() && rememberInKeyring_->isChecked(),
    };
}

std::optional<TCredentialsAnswer> TQtFormDialogs::AskCredentials(
    QWidget* owner, const TCredentialsQuestion& question, bool offerKeyring) {
    TCredentialsDialog dialog(question, offerKeyring, owner);
    return dialog.Answer(dialog.exec());
}

// How the service is reached.

namespace {

const QString kTlsFileFilter =
    QStringLiteral("Certificates and keys (*.pem *.crt *.cer *.key *.p12 *.pfx);;All files (*)");

}  // namespace

std::optional<TConnectionSettings> TQtFormDialogs::AskConnectionSettings(
    QWidget* owner, const TConnectionSettings& stored, const TConnectionFilesCheckFor& check) {
    TConnectionDialog* shown = nullptr;
    TConnectionDialog dialog(
        stored, check,
        [this, &shown](const QString& current) {
            return AskOpenFileName(shown, kTlsFileFilter, current);
        },
        owner);
    shown = &dialog;
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return dialog.Settings();
}

std::optional<std::string> TQtFormDialogs::AskPassphrase(QWidget* owner, const QString& fileName) {
    TPassphraseDialog dialog(fileName, owner);
    return dialog.Passphrase(dialog.exec());
}

bool TQtFormDialogs::ConfirmSend(QWidget* owner, const QString& question) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Send file"), question,
                    QMessageBox::NoButton, owner);
    // File names are the user's to choose: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    QPushButton* send = box.addButton(QStringLiteral("&Send"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(send);
    box.exec();
    return box.clickedButton() == send;
}

void TQtFormDialogs::ShowAbout(QWidget* owner, const QString& text) {
    TAboutDialog dialog(text, owner);
    dialog.exec();
}

/*
 * Builds two dialogs from Qt widgets: one edits the proxy and TLS file settings, the other asks
 * for the passphrase of a key file. In the first, the constructor fills the controls from the
 * stored settings, and after that the controls hold the only state: Settings() reads them back
 * whenever it is called. A change to a file name runs the caller's check again and updates the
 * status lines, while a change to the proxy choice or address decides whether OK can be pressed.
 * Files are reached only through the two callbacks, and saving the result is left to the caller.
 */
#include "app/ConnectionDialog.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// The bytes are read as UTF-8, and toStdString() in Settings() writes UTF-8 again, so valid text
// comes back unchanged. Bytes that are not valid UTF-8 become replacement characters and do not.
QString FromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

// "Reads", or why the file cannot serve; nothing when no file is named.
QString StatusText(bool named, const std::string& problem, bool needsPassphrase) {
    if (!named) return {};
    // Tested before the passphrase, so a reason for failure is not hidden behind a line that says
    // the file reads.
    if (!problem.empty()) return FromUtf8(problem);
    return needsPassphrase ? QObject::tr("Reads; a send asks for its passphrase")
                           : QObject::tr("Reads");
}

// Whether the address names a user (and perhaps a password) before its host.
bool HasUserInfo(const QString& url) {
    const qsizetype scheme = url.indexOf(QStringLiteral("://"));
    const qsizetype start = scheme < 0 ? 0 : scheme + 3;
    qsizetype end = url.indexOf(QLatin1Char('/'), start);
    if (end < 0) end = url.size();
    return url.mid(start, end - start).contains(QLatin1Char('@'));
}

}  // namespace

TConnectionDialog::TConnectionDialog(const TConnectionSettings& stored, TCheck check,
                                     TBrowse browse, QWidget* parent)
    : QDialog(parent),
      check_(std::move(check)),
      systemProxy_(new QRadioButton(tr("The &system's settings"), this)),
      noProxy_(new QRadioButton(tr("&No proxy"), this)),
      thisProxy_(new QRadioButton(tr("&This proxy:"), this)),
      proxy_(new QLineEdit(this)),
      bypass_(new QLineEdit(this)),
      caFile_(new QLineEdit(this)),
      certificate_(new QLineEdit(this)),
      key_(new QLineEdit(this)),
      caFileBrowse_(new QPushButton(tr("Browse..."), this)),
      certificateBrowse_(new QPushButton(tr("Browse..."), this)),
      keyBrowse_(new QPushButton(tr("Browse..."), this)),
      caFileStatus_(new QLabel(this)),
      certificateStatus_(new QLabel(this)),
      proxyNote_(new QLabel(this)),
      ok_(nullptr) {
    setWindowTitle(tr("Connection"));

    // The file's value decides the choice: anything but empty and "direct" is a proxy of its own.
    if (stored.Proxy.empty()) {
        // The initial choice and texts are set before any signal is connected: ShowProxyChoice()
        // uses ok_, which is still null here.
        systemProxy_->setChecked(true);
    } else if (stored.Proxy == TConnectionOptions::kDirect) {
        noProxy_->setChecked(true);
    } else {
        thisProxy_->setChecked(true);
        proxy_->setText(FromUtf8(stored.Proxy));
    }
    proxy_->setPlaceholderText(QStringLiteral("http://host:port"));
    proxy_->setAccessibleName(tr("Proxy address"));
    bypass_->setText(FromUtf8(stored.ProxyBypass));
    bypass_->setPlaceholderText(QStringLiteral("localhost,.example.com"));
    caFile_->setText(FromUtf8(stored.CAFile));
    certificate_->setText(FromUtf8(stored.ClientCertificate));
    key_->setText(FromUtf8(stored.ClientKey));

    auto* choices = new QButtonGroup(this);
    for (QRadioButton* choice : {systemProxy_, noProxy_, thisProxy_}) choices->addButton(choice);

    auto* proxyBox = new QGroupBox(tr("Proxy"), this);
    auto* proxyLayout = new QGridLayout(proxyBox);
    proxyLayout->addWidget(systemProxy_, 0, 0, 1, 2);
    proxyLayout->addWidget(noProxy_, 1, 0, 1, 2);
    proxyLayout->addWidget(thisProxy_, 2, 0);
    proxyLayout->addWidget(proxy_, 2, 1);
    auto* bypassLabel = new QLabel(tr("&Bypass for:"), proxyBox);
    bypassLabel->setBuddy(bypass_);
    proxyLayout->addWidget(proxyNote_, 3, 1);
    proxyLayout->addWidget(bypassLabel, 4, 0);
    proxyLayout->addWidget(bypass_, 4, 1);
    proxyNote_->setTextFormat(Qt::PlainText);
    proxyNote_->setWordWrap(true);

    // File names, with what happens to the system's store said plainly: a CA file replaces it.
    auto* tlsBox =
        new QGroupBox(tr("TLS (the CA file replaces the system's trusted authorities)"), this);
    auto* tlsLayout = new QGridLayout(tlsBox);
    // This lambda may capture by reference because it runs only inside the constructor. The click
    // handler made in it outlives the constructor, so it holds its own copies of the edit pointer
    // and of browse.
    const auto addFileRow = [&](int row, const QString& caption, QLineEdit* edit,
                                QPushButton* browseButton) {
        auto* label = new QLabel(caption, tlsBox);
        label->setBuddy(edit);
        tlsLayout->addWidget(label, row, 0);
        tlsLayout->addWidget(edit, row, 1);
        tlsLayout->addWidget(browseButton, row, 2);
        // Push buttons in a dialog are auto-default, so Enter in an edit box could otherwise open
        // a file chooser instead of pressing OK.
        browseButton->setAutoDefault(false);
        connect(browseButton, &QPushButton::clicked, this, [edit, browse] {
            const std::optional<QString> chosen = browse(edit->text());
            // setText() emits textChanged, so a chosen file is checked by the same path as a typed
            // one. A cancelled chooser leaves the name as it was.
            if (chosen) edit->setText(*chosen);
        });
        // Runs at every change of the text, so typing a ten-letter name makes ten checks in the
        // window's thread.
        connect(edit, &QLineEdit::textChanged, this, [this] { ShowFileChecks(); });
    };
    addFileRow(0, tr("&CA file:"), caFile_, caFileBrowse_);
    tlsLayout->addWidget(caFileStatus_, 1, 1, 1, 2);
    addFileRow(2, tr("C&lient certificate:"), certificate_, certificateBrowse_);
    addFileRow(3, tr("Client &key:"), key_, keyBrowse_);
    tlsLayout->addWidget(certificateStatus_, 4, 1, 1, 2);
    caFile_->setAccessibleName(tr("CA file"));
    certificate_->setAccessibleName(tr("Client certificate"));
    key_->setAccessibleName(tr("Client key"));
    caFileBrowse_->setAccessibleName(tr("Browse for the CA file"));
    certificateBrowse_->setAccessibleName(tr("Browse for the client certificate"));
    keyBrowse_->setAccessibleName(tr("Browse for the client key"));
    for (QLabel* status : {caFileStatus_, certificateStatus_}) {
        // Reasons carry file names; never let them be read as markup.
        status->setTextFormat(Qt::PlainText);
        status->setWordWrap(true);
        status->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    caFileStatus_->setAccessibleName(tr("Whether the CA file reads"));
    certificateStatus_->setAccessibleName(tr("Whether the client certificate and key read"));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Must be set before the connections below and the first ShowProxyChoice(), which both lead to
    // its use.
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Switching the choice toggles two buttons and so runs the handler twice. That does no harm,
    // as it works everything out afresh from the controls.
    connect(choices, &QButtonGroup::buttonToggled, this, [this] { ShowProxyChoice(); });
    connect(proxy_, &QLineEdit::textChanged, this, [this] { ShowProxyChoice(); });

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(proxyBox);
    layout->addWidget(tlsBox);
    layout->addWidget(buttons);

    // By default focus follows the order of creation, which would put the Browse buttons after all
    // the edits. This chain puts each one right after its own edit.
    QWidget::setTabOrder(systemProxy_, noProxy_);
    QWidget::setTabOrder(noProxy_, thisProxy_);
    QWidget::setTabOrder(thisProxy_, proxy_);
    QWidget::setTabOrder(proxy_, bypass_);
    QWidget::setTabOrder(bypass_, caFile_);
    QWidget::setTabOrder(caFile_, caFileBrowse_);
    QWidget::setTabOrder(caFileBrowse_, certificate_);
    QWidget::setTabOrder(certificate_, certificateBrowse_);
    QWidget::setTabOrder(certificateBrowse_, key_);
    QWidget::setTabOrder(key_, keyBrowse_);

    // The signals report only later changes, so the first state is worked out here.
    ShowProxyChoice();
    ShowFileChecks();
}

TConnectionSettings TConnectionDialog::Settings() const {
    TConnectionSettings settings;
    // With the system's choice neither branch runs and Proxy keeps its default. An address typed
    // under another choice is left out of the result.
    if (noProxy_->isChecked()) {
        settings.Proxy = TConnectionOptions::kDirect;
    } else if (thisProxy_->isChecked()) {
        settings.Proxy = proxy_->text().toStdString();
    }
    settings.ProxyBypass = bypass_->text().toStdString();
    settings.CAFile = caFile_->text().toStdString();
    settings.ClientCertificate = certificate_->text().toStdString();
    settings.ClientKey = key_->text().toStdString();
    return settings;
}

// A proxy of its own needs its address; without one OK would silently mean the system's. A user
// name or password in it would be kept in the settings file, which holds no secret: the proxy
// asks for them when it wants them.
void TConnectionDialog::ShowProxyChoice() {
    const bool own = thisProxy_->isChecked();
    // Disabling keeps the text, so going back to this choice brings the address back.
    proxy_->setEnabled(own);
    const bool withUser = own && HasUserInfo(proxy_->text());
    proxyNote_->setText(withUser ? tr("No user name or password here: the proxy asks for them.")
                                 : QString());
    ok_->setEnabled(!own || (!proxy_->text().trimmed().isEmpty() && !withUser));
}

// Only informs: a file that does not read leaves OK enabled, so such settings can still be
// accepted.
void TConnectionDialog::ShowFileChecks() {
    const TConnectionSettings shown = Settings();
    const TConnectionFilesCheck check = check_(shown);
    caFileStatus_->setText(StatusText(!shown.CAFile.empty(), check.CAFile, false));
    certificateStatus_->setText(
        StatusText(!shown.ClientCertificate.empty() || !shown.ClientKey.empty(),
                   check.ClientCertificate, check.NeedsPassphrase));
}

TPassphraseDialog::TPassphraseDialog(const QString& fileName, QWidget* parent)
    : QDialog(parent), prompt_(new QLabel(this)), passphrase_(new QLineEdit(this)) {
    setWindowTitle(tr("Passphrase"));
    prompt_->setTextFormat(Qt::PlainText);
    prompt_->setText(tr("\"%1\" needs a passphrase.").arg(fileName));
    prompt_->setWordWrap(true);
    passphrase_->setEchoMode(QLineEdit::Password);

    auto* fields = new QFormLayout;
    fields->addRow(tr("&Passphrase:"), passphrase_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(prompt_);
    layout->addLayout(fields);
    layout->addWidget(buttons);
}

TPassphraseDialog::~TPassphraseDialog() {
    // Do not leave the passphrase in the edit box's buffers longer than needed.
    passphrase_->clear();
}

// An accepted but empty box gives an empty string, which callers can tell from the std::nullopt of
// a cancelled dialog. Call it while the dialog still exists, since the text is read from the edit
// box.
std::optional<std::string> TPassphraseDialog::Passphrase(int dialogResult) const {
    if (dialogResult != QDialog::Accepted) return std::nullopt;
    return passphrase_->text().toStdString();
}

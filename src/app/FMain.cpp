#include "app/FMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QTextCursor>
#include <QTextDocument>
#include <cstdio>
#include <limits>

#include "app/FMainSplitter.h"
#include "app/QtText.h"
#include "common/ErrorText.h"
#include "common/Exceptions.h"
#include "settings/AddressSetting.h"
#include "settings/ConnectionSettings.h"
#include "text/TextFileLoader.h"

namespace {

// The designed layout, in pixels at 120 pixels per inch where the font's text height is 16.
constexpr int kDesignedTextHeight = 16;
constexpr int kDesignedDpi = 120;
constexpr int kDesignedFontHeight = 13;  // character height, without internal leading
constexpr int kClientWidth = 670;
constexpr int kClientHeight = 449;
constexpr int kPanelHeight = 81;
constexpr QPoint kLabelPos{15, 13};
constexpr QRect kAddressRect{72, 10, 521, 24};
constexpr QRect kSendTextRect{72, 45, 89, 25};
constexpr QRect kSendFileRect{167, 45, 89, 25};
constexpr QRect kCancelRect{262, 45, 89, 25};
constexpr int kTextPaneHeight = 168;
constexpr int kSplitterHeight = 6;
constexpr int kPaneMinimum = 30;

const QString kOpenFilter = QStringLiteral("Text Files (*.txt)");
const QString kCrLf = QStringLiteral("\r\n");

// Windows' MulDiv for non-negative values: rounded to nearest, halves up.
int MulDiv(int value, int numerator, int denominator) {
    return static_cast<int>((static_cast<long long>(value) * numerator + denominator / 2) /
                            denominator);
}

bool IsPaneLineBreak(QChar c) {
    return c == QChar::ParagraphSeparator || c == QChar::LineSeparator;
}

// A pane's text exactly as it holds it, with its line breaks (kept by the document as paragraph
// or line separators) written as CR LF. The raw text, unlike toPlainText(), keeps non-breaking
// spaces as they are.
QString PaneTextWithCrLf(const QPlainTextEdit* pane) {
    const QString raw = pane->document()->toRawText();
    qsizetype breaks = 0;
    for (const QChar c : raw) breaks += IsPaneLineBreak(c) ? 1 : 0;
    if (breaks == 0) return raw;
    QString text;
    text.reserve(raw.size() + breaks);
    for (const QChar c : raw) {
        if (IsPaneLineBreak(c)) {
            text += kCrLf;
        } else {
            text += c;
        }
    }
    return text;
}

// Alt with a printable key that no menu took. The text controls would type its character, as
// they must for AltGr on some keyboards; here that is never what was meant, and the character
// would end up in what is sent. AltGr on X11 and Wayland does not come as Alt, and Ctrl+Alt is
// AltGr where it does, so both still type.
bool IsStrayAltKey(const QKeyEvent& key) {
    const Qt::KeyboardModifiers modifiers = key.modifiers();
    return modifiers.testFlag(Qt::AltModifier) && !modifiers.testFlag(Qt::ControlModifier) &&
           !key.text().isEmpty() && key.text().front().isPrint();
}

}  // namespace

// The window's client area: lays out its two strips as top- and client-aligned controls do,
// without a layout, so that the window has no minimum size.
class TClientArea : public QWidget {
  public:
    TClientArea(QWidget* parent, std::function<void()> layOut)
        : QWidget(parent), layOut_(std::move(layOut)) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        layOut_();
    }

  private:
    std::function<void()> layOut_;
};

TMainForm::TMainForm(QWidget* parent)
    : QMainWindow(parent),
      triggerCall_(
          [this](const std::string& address, std::u16string_view text, TSendControl& control) {
              // The prompt is shown by the window's thread while this worker waits.
              TWindowCredentialsPrompt prompt(
                  this, control, credentialsMemory_, keyring_.get(),
                  [this](const TCredentialsQuestion& question, bool offerKeyring) {
                      ShowSendProgress();  // says what the send waits for now
                      return dialogs_->AskCredentials(this, question, offerKeyring);
                  });
              // Read for each send, on its worker: the file may have changed since the last.
              TSendLimits limits;
              limits.Connection = ConnectionOptionsOf(ReadConnectionSettings(settingsFiles_));
              OpenClientCertificate(limits.Connection, control);
              return CallTrigger(address, text, &prompt, &control, limits);
          }),
      dialogs_(std::make_unique<TQtFormDialogs>()),
      keyring_(std::make_unique<TSecretServiceKeyring>()),
      settingsFiles_(CurrentSettingsFiles(RunningExecutablePath())) {
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Quorvane"));
    ApplyScaledFont();
    CreateControls();
    CreateMenu();
    CreateResultLogCommands();
    CreateStatusBar();
    CreateAddressCompleter();
    resize(Scaled(kClientWidth), Scaled(kClientHeight) + MainMenu1->sizeHint().height());
    // A quit request that reaches the application (the session manager ending the session)
    // closes the window without it being an orderly close; a file dragged over any of its
    // controls is the window's.
    qApp->installEventFilter(this);
    // An open History window shows each of this window's sends once its end is journaled.
    connect(this, &TMainForm::SendJournaled, this, &TMainForm::RefreshHistory);
    setAcceptDrops(true);
}

TMainForm::~TMainForm() {
    // First of all: the worker must not reach a window that is half gone.
    const auto took = sends_.Elapsed();
    sends_.CancelAndWait();
    JournalDroppedSend(took);
    if (qApp) qApp->removeEventFilter(this);
}

void TMainForm::SetTriggerCall(TTriggerCall call) {
    triggerCall_ = std::move(call);
}

void TMainForm::SetDialogs(std::unique_ptr<IFormDialogs> dialogs) {
    dialogs_ = std::move(dialogs);
}

void TMainForm::SetKeyring(std::unique_ptr<IKeyring> keyring) {
    keyring_ = std::move(keyring);
}

void TMainForm::SetSettingsFiles(TSettingsFiles files) {
    settingsFiles_ = std::move(files);
}

void TMainForm::SetSettingsFileName(std::string fileName) {
    SetSettingsFiles(TSettingsFiles{{fileName}, fileName, {}});
}

void TMainForm::SetStartAddress(QString address) {
    startAddress_ = std::move(address);
}

int TMainForm::Scaled(int designed) const {
    return textHeight_ == kDesignedTextHeight ? designed
                                              : MulDiv(designed, textHeight_, kDesignedTextHeight);
}

void TMainForm::ApplyScaledFont() {
    const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
    const int dpi = shownOn ? qRound(shownOn->logicalDotsPerInchY()) : kDesignedDpi;
    // Without Tahoma, a sans serif of similar width keeps the caption "Address:" clear of the
    // address box; a wide fallback font would run under it.
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("Liberation Sans"),
                      QStringLiteral("Arimo"), QStringLiteral("Nimbus Sans"),
                      QStringLiteral("Arial"), QStringLiteral("Helvetica")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(MulDiv(kDesignedFontHeight, dpi, kDesignedDpi));
    setFont(font);
    textHeight_ = QFontMetrics(font).height();
}

void TMainForm::ApplyPaneColours() {
    const QPalette desktop = QApplication::palette(this);
    // Palettes that set only these roles: every other colour, the text's among them, still
    // comes from the application's palette.
    QPalette windowColours;
    QPalette resultColours;
    for (const QPalette::ColorGroup group :
         {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const QColor buttonFace = desktop.color(group, QPalette::Button);
        windowColours.setColor(group, QPalette::Window, buttonFace);
        resultColours.setColor(group, QPalette::Base, buttonFace);
    }
    setPalette(windowColours);
    eResult->setPalette(resultColours);
}

void TMainForm::CreateControls() {
    clientArea_ = new TClientArea(this, [this] { LayOutClientArea(); });
    setCentralWidget(clientArea_);

    Panel1 = new QWidget(clientArea_);
    Panel1->setObjectName(QStringLiteral("Panel1"));

    Label1 = new QLabel(QStringLiteral("Address:"), Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(Scaled(kLabelPos.x()), Scaled(kLabelPos.y()));
    Label1->adjustSize();  // sized to its text

    eAddress = new QLineEdit(QString::fromLatin1(kDefaultTriggerAddress), Panel1);
    eAddress->setObjectName(QStringLiteral("eAddress"));
    eAddress->setMaxLength(std::numeric_limits<int>::max());

    btnSendText = new QPushButton(QStringLiteral("Send text"), Panel1);
    btnSendText->setObjectName(QStringLiteral("btnSendText"));
    btnSendFile = new QPushButton(QStringLiteral("Send file"), Panel1);
    btnSendFile->setObjectName(QStringLiteral("btnSendFile"));
    btnCancel = new QPushButton(QStringLiteral("Cancel"), Panel1);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnCancel->setVisible(false);
    for (auto [button, rect] : {std::pair{btnSendText, kSendTextRect},
                                {btnSendFile, kSendFileRect},
                                {btnCancel, kCancelRect}}) {
        button->setAutoDefault(false);
        button->setDefault(false);
        button->setGeometry(Scaled(rect.x()), Scaled(rect.y()), Scaled(rect.width()),
                            Scaled(rect.height()));
    }
    eAddress->setGeometry(Scaled(kAddressRect.x()), Scaled(kAddressRect.y()),
                          Scaled(kAddressRect.width()), Scaled(kAddressRect.height()));

    Splitter1 = new TPaneSplitter(Qt::Vertical, clientArea_);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->SetMinPaneSize(Scaled(kPaneMinimum));
    Splitter1->setOpaqueResize(false);
    Splitter1->setHandleWidth(Scaled(kSplitterHeight));

    eText = new QPlainTextEdit(Splitter1);
    eText->setObjectName(QStringLiteral("eText"));
    eText->setLineWrapMode(QPlainTextEdit::NoWrap);
    eText->setTabChangesFocus(true);

    eResult = new QPlainTextEdit(Splitter1);
    eResult->setObjectName(QStringLiteral("eResult"));
    eResult->setLineWrapMode(QPlainTextEdit::NoWrap);
    eResult->setReadOnly(true);
    eResult->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Only appends change the log; an undo history of it would just hold memory.
    eResult->setUndoRedoEnabled(false);
    ApplyPaneColours();
    resultLog_ = std::make_unique<TResultLog>(eResult, [this] { ShowSending(false); });

    for (QPlainTextEdit* pane : {eText, eResult}) {
        pane->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane->setMinimumHeight(Scaled(kPaneMinimum));
    }
    // The input pane snaps shut when dragged below its minimum; the result pane never does, and
    // a change of the window's height goes to the result pane alone.
    Splitter1->setCollapsible(0, true);
    Splitter1->setCollapsible(1, false);
    Splitter1->setStretchFactor(0, 0);
    Splitter1->setStretchFactor(1, 1);

    QWidget::setTabOrder(eAddress, btnSendText);
    QWidget::setTabOrder(btnSendText, btnSendFile);
    QWidget::setTabOrder(btnSendFile, btnCancel);
    QWidget::setTabOrder(btnCancel, eText);
    QWidget::setTabOrder(eText, eResult);

    connect(btnSendText, &QPushButton::clicked, this,
            [this] { Guarded(&TMainForm::mnuSendTextClick); });
    connect(btnSendFile, &QPushButton::clicked, this,
            [this] { Guarded(&TMainForm::mnuSendFileClick); });
    connect(btnCancel, &QPushButton::clicked, this,
            [this] { Guarded(&TMainForm::mnuCancelSendClick); });

    Label1->setAccessibleName(QStringLiteral("Address caption"));
    eAddress->setAccessibleName(QStringLiteral("Address"));
    btnSendText->setAccessibleName(QStringLiteral("Send text"));
    btnSendFile->setAccessibleName(QStringLiteral("Send file"));
    btnCancel->setAccessibleName(QStringLiteral("Cancel send"));
    eText->setAccessibleName(QStringLiteral("Input pane"));
    eText->setAccessibleDescription(QStringLiteral("Text to send"));
    Splitter1->setAccessibleName(QStringLiteral("Border between text and result log"));
    eResult->setAccessibleName(QStringLiteral("Result pane"));
    eResult->setAccessibleDescription(QStringLiteral("Result log"));
    Splitter1->handle(1)->setAccessibleName(QStringLiteral("Border between the panes"));
    for (auto [pane, name] : {std::pair{eText, QStringLiteral("input pane")},
                              {eResult, QStringLiteral("result pane")}}) {
        pane->horizontalScrollBar()->setAccessibleName(
            QStringLiteral("Scroll the %1 sideways").arg(name));
        pane->verticalScrollBar()->setAccessibleName(
            QStringLiteral("Scroll the %1 up and down").arg(name));
    }

    Splitter1->SetFirstPaneSize(Scaled(kTextPaneHeight));
}

void TMainForm::LayOutClientArea() {
    const int width = clientArea_->width();
    const int panelHeight = Scaled(kPanelHeight);
    if (Panel1) Panel1->setGeometry(0, 0, width, panelHeight);
    if (Splitter1) {
        // Below the least height the splitter reaches past the foot of the client area and is
        // cut off there, rather than squeezing the input pane.
        Splitter1->setGeometry(
            0, panelHeight, width,
            std::max(clientArea_->height() - panelHeight, Splitter1->LeastSizeKeepingFirstPane()));
    }
}

void TMainForm::SendToTrigger(std::u16string_view text) {
    StartSend([text = std::u16string(text)](TSendControl&) { return text; }, "input pane");
}

QString TMainForm::ShownLog() const {
    return PaneTextWithCrLf(eResult);
}

void TMainForm::FormShow() {
    addressAsRead_ = QString::fromStdString(ReadAddressSetting(settingsFiles_));
    eAddress->setText(startAddress_ ? *startAddress_ : *addressAsRead_);
    RestoreRemembered();
}

void TMainForm::FormClose() {
    // The address as it was read is not written back: the reader hands some values over cut or
    // with bytes it cannot carry replaced, and a close that changed nothing must not damage them.
    // A password typed into the box is never stored, so an address that differs from the one
    // read only by it has nothing new to write.
    const std::string address = AddressWithoutItsPassword(eAddress->text().toStdString());
    if (addressAsRead_ && QString::fromStdString(address) != *addressAsRead_) {
        // A settings file that cannot be written loses the address without notice.
        (void)WriteAddressSetting(settingsFiles_, address);
    }
    SaveRemembered();
}

void TMainForm::mnuSendTextClick() {
    const QString text = PaneTextWithCrLf(eText);
    SendToTrigger(ViewOf(text));
}

void TMainForm::mnuSendFileClick() {
    if (Sending()) return;
    const std::optional<QString> chosen =
        dialogs_->AskOpenFileName(this, kOpenFilter, lastFileName_);
    if (!chosen) return;
    lastFileName_ = *chosen;
    SendFileNamed(*chosen);
}

void TMainForm::SendFileNamed(const QString& fileName) {
    // Reading and decoding a large file takes long enough to freeze the window: the worker does it.
    StartSend(
        [fileName = fileName.toStdString()](TSendControl& control) {
            TSendProgress reading;
            reading.Phase = TSendPhase::ReadingFile;
            control.Report(reading);
            return LoadFileText(fileName);
        },
        fileName.toStdString());
}

void TMainForm::mnuClearClick() {
    // What is still to come of an entry would start the new log with half an entry.
    const bool showing = resultLog_->Showing();
    resultLog_->Clear();
    if (showing) ShowSending(false);
}

void TMainForm::mnuExitClick() {
    close();
}

void TMainForm::mnuCancelSendClick() {
    CancelSend();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (shownOnce_) return;
    shownOnce_ = true;
    Guarded(&TMainForm::FormShow);
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // A send still running is cancelled and its worker waited for; its end is dropped.
    if (Sending()) {
        const auto took = sends_.Elapsed();
        sends_.CancelAndWait();
        JournalDroppedSend(took);
        DropPendingEntries();
        ShowSending(false);
    }
    if (!quitRequested_) Guarded(&TMainForm::FormClose);
    event->accept();
}

bool TMainForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::Quit) quitRequested_ = true;
    if (watched == this && event->type() == QEvent::ApplicationPaletteChange) ApplyPaneColours();
    // Every key typed in this window passes here, whichever control has the focus.
    if (event->type() == QEvent::KeyPress) {
        const auto* widget = qobject_cast<QWidget*>(watched);
        const auto& key = *static_cast<QKeyEvent*>(event);
        if (widget && widget->window() == this && IsStrayAltKey(key)) return true;
        if (watched == eAddress && key.key() == Qt::Key_Down && key.modifiers() == Qt::NoModifier &&
            OfferRecentAddresses()) {
            return true;
        }
    }
    if (FilterFileDrag(watched, event)) return true;
    return QMainWindow::eventFilter(watched, event);
}

void TMainForm::Guarded(void (TMainForm::*handler)()) noexcept {
    Guarded([this, handler] { (this->*handler)(); });
}

void TMainForm::Guarded(const std::function<void()>& handler) noexcept {
    try {
        try {
            handler();
        } catch (const EAbort&) {
            // The user cancelled: nothing to show.
        } catch (...) {
            ShowErrorBox(CaughtErrorBoxText());
        }
    } catch (const std::exception& e) {
        // The box itself failed; stderr is the last place left to tell.
        std::fprintf(stderr, "quorvane: %s\n", e.what());
    } catch (...) {
        std::fputs("quorvane: unknown error while showing an error\n", stderr);
    }
}

void TMainForm::ShowErrorBox(const std::string& text, const std::string& details) {
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    const QString caption = QString::fromStdString(
        ApplicationTitle(QCoreApplication::applicationFilePath().toStdString()));
    dialogs_->ShowError(this, caption, QString::fromStdString(text),
                        QString::fromStdString(details));
}

/*
 * Builds the window and ties it to a THistoryModel that fills in while a journal is read in the
 * background. The filter, Reload and SetJournalFile only ask the model for a new reading; the rows
 * come later through rowsInserted, and Read marks the changes of state. The chosen send is held by
 * its id in chosenId_, since row numbers do not outlast a reset. ShowChosenSend brings the record,
 * the note and the buttons into line with the table's current row, and StatusText puts the model's
 * state into words.
 */
#include "app/HistoryWindow.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

THistoryWindow::THistoryWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(tr("History - Quorvane"));
    model_ = new THistoryModel(this);

    lblFilter = new QLabel(tr("&Filter:"), this);
    eFilter = new QLineEdit(this);
    eFilter->setObjectName(QStringLiteral("eFilter"));
    eFilter->setClearButtonEnabled(true);
    eFilter->setPlaceholderText(tr("Address, name or text"));
    lblFilter->setBuddy(eFilter);

    tvSends = new QTableView(this);
    tvSends->setObjectName(QStringLiteral("tvSends"));
    // Set before the header and the selection model are used below: the header has sections only
    // once it has a model, and setModel makes a new selection model, which would leave the
    // connection to currentRowChanged behind.
    tvSends->setModel(model_);
    tvSends->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvSends->setSelectionMode(QAbstractItemView::SingleSelection);
    tvSends->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvSends->setWordWrap(false);
    tvSends->verticalHeader()->setVisible(false);
    tvSends->horizontalHeader()->setStretchLastSection(false);
    tvSends->horizontalHeader()->setSectionResizeMode(THistoryModel::ColOutcome,
                                                      QHeaderView::Stretch);
    // Tab leaves the table for the record below instead of walking its cells.
    tvSends->setTabKeyNavigation(false);

    eRecord = new QPlainTextEdit(this);
    eRecord->setObjectName(QStringLiteral("eRecord"));
    eRecord->setReadOnly(true);
    eRecord->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    eRecord->setLineWrapMode(QPlainTextEdit::NoWrap);
    eRecord->setTabChangesFocus(true);
    eRecord->setUndoRedoEnabled(false);

    splitter_ = new QSplitter(Qt::Vertical, this);
    splitter_->addWidget(tvSends);
    splitter_->addWidget(eRecord);
    splitter_->setStretchFactor(0, 3);
    splitter_->setStretchFactor(1, 2);
    splitter_->setChildrenCollapsible(false);

    lblTextNote =
        new QLabel(tr("The text of this send was not kept, so it cannot be sent again from here. "
                      "[Journal] KeepTexts=1 keeps the texts sent."),
                   this);
    lblTextNote->setObjectName(QStringLiteral("lblTextNote"));
    lblTextNote->setWordWrap(true);
    lblTextNote->setVisible(false);

    lblStatus = new QLabel(this);
    lblStatus->setObjectName(QStringLiteral("lblHistoryStatus"));
    lblStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    btnCopyRecord = new QPushButton(tr("&Copy record"), this);
    btnCopyRecord->setObjectName(QStringLiteral("btnCopyRecord"));
    btnSendAgain = new QPushButton(tr("&Send again"), this);
    btnSendAgain->setObjectName(QStringLiteral("btnSendAgain"));
    btnReload = new QPushButton(tr("&Reload"), this);
    btnReload->setObjectName(QStringLiteral("btnReload"));
    btnClose = new QPushButton(tr("Close"), this);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton* button : {btnCopyRecord, btnSendAgain, btnReload, btnClose}) {
        button->setAutoDefault(false);
    }

    auto* filterRow = new QHBoxLayout;
    filterRow->addWidget(lblFilter);
    filterRow->addWidget(eFilter, 1);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(lblStatus, 1);
    for (QPushButton* button : {btnCopyRecord, btnSendAgain, btnReload, btnClose}) {
        buttonRow->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filterRow);
    layout->addWidget(splitter_, 1);
    layout->addWidget(lblTextNote);
    layout->addLayout(buttonRow);

    // Each call puts its second widget right after its first, so the pairs form one chain in the
    // order on screen; a new widget has to be spliced in between two of them.
    setTabOrder(eFilter, tvSends);
    setTabOrder(tvSends, eRecord);
    setTabOrder(eRecord, btnCopyRecord);
    setTabOrder(btnCopyRecord, btnSendAgain);
    setTabOrder(btnSendAgain, btnReload);
    setTabOrder(btnReload, btnClose);

    eFilter->setAccessibleName(tr("Filter"));
    tvSends->setAccessibleName(tr("Sends, newest first"));
    eRecord->setAccessibleName(tr("Full record of the chosen send"));
    lblStatus->setAccessibleName(tr("History status"));
    btnCopyRecord->setAccessibleName(tr("Copy record"));
    btnSendAgain->setAccessibleName(tr("Send again"));
    btnReload->setAccessibleName(tr("Reload"));
    btnClose->setAccessibleName(tr("Close history"));

    auto* closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    auto* reloadKey = new QShortcut(QKeySequence::Refresh, this);
    connect(reloadKey, &QShortcut::activated, this, &THistoryWindow::Reload);
    auto* findKey = new QShortcut(QKeySequence::Find, this);
    connect(findKey, &QShortcut::activated, this, [this] {
        eFilter->setFocus(Qt::ShortcutFocusReason);
        eFilter->selectAll();
    });

    // Each edit starts a new reading at once; the model drops batches still under way from the one
    // before by their reading number.
    connect(eFilter, &QLineEdit::textChanged, model_, &THistoryModel::SetFilter);
    // A reset (a reload, a new filter) drops the selection; the same send is chosen again when
    // its row comes, and given up only once the reading has ended without it.
    connect(model_, &THistoryModel::Read, this, [this] {
        // The model inserts a batch's rows before it emits Read, so the last batch has had its
        // chance to bring the send back. ShowChosenSend then finds no current row and forgets the
        // id; called while still reading, it would forget it too early.
        if (!model_->Reading() && ChosenRow() < 0 && !chosenId_.empty()) ShowChosenSend();
        ShowStatus();
    });
    connect(model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // Nothing to bring back, or a row is current already, found in an earlier batch or
                // picked by the user meanwhile.
                if (chosenId_.empty() || ChosenRow() >= 0) return;
                for (int row = first; row <= last; ++row) {
                    if (model_->Entry(row).Id != chosenId_) continue;
                    // Makes the row current as well as selected; currentRowChanged then runs
                    // ShowChosenSend, so the record shows what the new reading found, such as an
                    // outcome that has come since.
                    tvSends->selectionModel()->setCurrentIndex(
                        model_->index(row, 0),
                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
                    return;
                }
            });
    // A model reset clears the selection model without this signal, so chosenId_ and the record
    // shown last through a reload until the row is back or the reading ends.
    connect(tvSends->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this] { ShowChosenSend(); });
    connect(btnCopyRecord, &QPushButton::clicked, this, [this] {
        const int row = ChosenRow();
        // The buttons stay enabled between a reset and the row's return, when a click finds no
        // row.
        if (row < 0) return;
        QGuiApplication::clipboard()->setText(
            QString::fromStdString(PrettyRecords(model_->Entry(row))));
    });
    connect(btnSendAgain, &QPushButton::clicked, this, [this] {
        const int row = ChosenRow();
        if (row < 0 || !model_->Entry(row).Text) return;
        emit SendAgain(QString::fromStdString(*model_->Entry(row).Text));
    });
    connect(btnReload, &QPushButton::clicked, this, &THistoryWindow::Reload);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);

    resize(860, 520);
    // No signal has come yet: without these two calls the buttons would be enabled with no row
    // chosen, and the status blank.
    ShowChosenSend();
    ShowStatus();
}

void THistoryWindow::SetJournalFile(std::string fileName) {
    model_->SetJournalFile(std::move(fileName));
}

void THistoryWindow::Reload() {
    model_->Reload();
}

int THistoryWindow::ChosenRow() const {
    const QModelIndex current = tvSends->selectionModel()->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void THistoryWindow::ShowChosenSend() {
    const int row = ChosenRow();
    if (row < 0) {
        chosenId_.clear();
        eRecord->clear();
        lblTextNote->setVisible(false);
        btnCopyRecord->setEnabled(false);
        btnSendAgain->setEnabled(false);
        return;
    }
    // Refers into the model's rows, which a reset or a later batch can move: good for this call
    // only, so the id is copied.
    const TJournalEntry& entry = model_->Entry(row);
    chosenId_ = entry.Id;
    eRecord->setPlainText(QString::fromStdString(PrettyRecords(entry)));
    lblTextNote->setVisible(!entry.Text);
    btnCopyRecord->setEnabled(true);
    // A kept text that is empty still counts: has_value asks whether there is a text, not what it
    // holds.
    btnSendAgain->setEnabled(entry.Text.has_value());
}

QString THistoryWindow::StatusText() const {
    if (!model_->ReadError().isEmpty()) return model_->ReadError();
    // Without a journal the model has no rows, is not reading and counts as all read, so this test
    // must come before the one that would say "No sends journaled yet."
    if (model_->JournalFile().empty()) return tr("Sends are not journaled.");
    const int rows = model_->rowCount();
    QString text;
    if (model_->Reading()) {
        text = rows == 0   ? tr("Reading the journal...")
               : rows == 1 ? tr("1 send so far, reading the journal...")
                           : tr("%1 sends so far, reading the journal...").arg(rows);
    } else if (rows == 0 && model_->AllRead()) {
        text = eFilter->text().isEmpty() ? tr("No sends journaled yet.")
                                         : tr("No send matches the filter.");
    } else {
        // 500 rows with more to fetch and 2 bad lines give "500 sends, older ones as you scroll
        // down. 2 damaged lines of the journal skipped."
        text = rows == 1 ? tr("1 send") : tr("%1 sends").arg(rows);
        if (!model_->AllRead()) text += tr(", older ones as you scroll down");
        text += QLatin1Char('.');
    }
    if (const size_t skipped = model_->SkippedLines()) {
        text += skipped == 1 ? tr(" 1 damaged line of the journal skipped.")
                             : tr(" %1 damaged lines of the journal skipped.").arg(skipped);
    }
    return text;
}

void THistoryWindow::ShowStatus() {
    lblStatus->setText(StatusText());
}

// The History window: the journal's sends, newest first, with a filter, each send's full record
// and "Send again" for a send whose text was kept. It never sends by itself: Send again hands the
// text to whoever listens, and the main window puts it into its input pane.
#pragma once

#include <QString>
#include <QWidget>
#include <string>

#include "app/HistoryModel.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QTableView;

class THistoryWindow : public QWidget {
    Q_OBJECT
  public:
    explicit THistoryWindow(QWidget* parent = nullptr);

    // The journal to show, read afresh; empty when sends are not journaled.
    void SetJournalFile(std::string fileName);
    THistoryModel* Model() const { return model_; }
    // The status line's text: how many sends, or why there are none.
    QString StatusText() const;

    QLabel* lblFilter = nullptr;
    QLineEdit* eFilter = nullptr;
    QTableView* tvSends = nullptr;
    QPlainTextEdit* eRecord = nullptr;
    QLabel* lblTextNote = nullptr;  // shown for a send whose text was not kept
    QLabel* lblStatus = nullptr;
    QPushButton* btnCopyRecord = nullptr;
    QPushButton* btnSendAgain = nullptr;
    QPushButton* btnReload = nullptr;
    QPushButton* btnClose = nullptr;

  public slots:
    // Reads the journal afresh, keeping the chosen send chosen.
    void Reload();

  signals:
    // Send again for a send whose text the journal kept.
    void SendAgain(const QString& text);

  private:
    void ShowChosenSend();
    void ShowStatus();
    // The row chosen in the table, or -1.
    int ChosenRow() const;

    THistoryModel* model_ = nullptr;
    QSplitter* splitter_ = nullptr;
    // The id of the send shown in eRecord, chosen again after a reload.
    std::string chosenId_;
};

// The sends of the journal as a table, newest first: read from the journal's end a page at a
// time, further pages as the view scrolls down to them. The journal is read and filtered on a
// thread of its own, and the rows come in as they are found: a large journal never holds the
// window.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "journal/BackgroundJournalReader.h"
#include "journal/JournalReader.h"

class THistoryModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    enum TColumn { ColTime, ColAddress, ColName, ColSize, ColOutcome, ColSeconds, ColumnCount };

    explicit THistoryModel(QObject* parent = nullptr);
    ~THistoryModel() override;

    // The journal read; empty when sends are not journaled. Reads it afresh.
    void SetJournalFile(std::string fileName);
    const std::string& JournalFile() const { return journalFile_; }
    // Shows only the sends whose address, name or kept text holds `text`. Reads afresh.
    void SetFilter(const QString& text);
    // Reads the journal afresh, as many sends as were shown (at least a page): what was added
    // since shows, and a send that has ended since shows its outcome.
    void Reload();

    const TJournalEntry& Entry(int row) const { return entries_[static_cast<size_t>(row)]; }
    // The journal is being read: more rows may come.
    bool Reading() const { return reading_; }
    // Every send that the filter lets through is shown.
    bool AllRead() const { return !reading_ && atStart_; }
    // Lines of the journal that were no record and were skipped, in what was read.
    size_t SkippedLines() const { return skippedLines_; }
    // Why the journal could not be read; empty when it could.
    const QString& ReadError() const { return readError_; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

  signals:
    // When a reading starts, as its rows come and when it ends: the rows, Reading(),
    // SkippedLines() or ReadError() may have changed.
    void Read();

  private:
    void ReadAfresh(size_t count);
    // What the reading thread found, on the window's thread.
    void Take(TJournalBatch batch);

    std::string journalFile_;
    QString filter_;
    std::vector<TJournalEntry> entries_;
    QString readError_;
    uint64_t readingNumber_ = 0;  // the reading whose rows are shown
    bool reading_ = false;
    bool atStart_ = true;
    size_t skippedLines_ = 0;
    // Last: it goes first, and with it its thread, before what the thread's batches reach.
    std::unique_ptr<TBackgroundJournalReader> reader_;
};

#include "app/HistoryModel.h"

#include <QDateTime>
#include <QLocale>
#include <algorithm>

#include "app/PostTo.h"

namespace {

// Enough rows to fill a tall window several times over, and few enough that the newest page of
// even a large journal reads in a moment.
constexpr size_t kPageSize = 500;

// One line per cell: an error message of several lines reads on in the cell.
QString OneLine(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text;
}

// The journal's UTC time as the user's clock shows it; as written when it is no valid time.
QString LocalTime(const std::string& time) {
    const QString written = QString::fromStdString(time);
    const QDateTime parsed = QDateTime::fromString(written, Qt::ISODateWithMs);
    if (!parsed.isValid()) return written;
    return parsed.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

}  // namespace

// The model outlives the reader, its last member: no batch is posted once the model is going, and
// one posted before is dropped with it.
THistoryModel::THistoryModel(QObject* parent)
    : QAbstractTableModel(parent),
      reader_(std::make_unique<TBackgroundJournalReader>([this](TJournalBatch batch) {
          auto held = std::make_shared<TJournalBatch>(std::move(batch));
          PostTo(this, [this, held] { Take(std::move(*held)); });
      })) {}

THistoryModel::~THistoryModel() = default;

void THistoryModel::SetJournalFile(std::string fileName) {
    journalFile_ = std::move(fileName);
    ReadAfresh(kPageSize);
}

void THistoryModel::SetFilter(const QString& text) {
    filter_ = text;
    ReadAfresh(kPageSize);
}

void THistoryModel::Reload() {
    ReadAfresh(std::max(kPageSize, entries_.size()));
}

void THistoryModel::ReadAfresh(size_t count) {
    beginResetModel();
    entries_.clear();
    readError_.clear();
    skippedLines_ = 0;
    atStart_ = true;
    reading_ = !journalFile_.empty();
    if (reading_) {
        readingNumber_ = reader_->Read(journalFile_, filter_.toStdString(), count);
    } else {
        reader_->Stop();
    }
    endResetModel();
    emit Read();
}

void THistoryModel::Take(TJournalBatch batch) {
    if (batch.Reading != readingNumber_ || !reading_) return;
    if (!batch.Entries.empty()) {
        const int first = rowCount();
        beginInsertRows(QModelIndex(), first, first + static_cast<int>(batch.Entries.size()) - 1);
        std::move(batch.Entries.begin(), batch.Entries.end(), std::back_inserter(entries_));
        endInsertRows();
    }
    skippedLines_ = batch.SkippedLines;
    if (!batch.Error.empty()) readError_ = QString::fromStdString(batch.Error);
    if (batch.Done) {
        reading_ = false;
        atStart_ = batch.AtStart;
    }
    emit Read();
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(entries_.size());
}

int THistoryModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const TJournalEntry& entry = Entry(index.row());
    if (role == Qt::TextAlignmentRole) {
        const bool number = index.column() == ColSize || index.column() == ColSeconds;
        return QVariant::fromValue(Qt::AlignVCenter | (number ? Qt::AlignRight : Qt::AlignLeft));
    }
    if (role != Qt::DisplayRole) return {};
    switch (index.column()) {
        case ColTime:
            return LocalTime(entry.Time);
        case ColAddress:
            return OneLine(QString::fromStdString(entry.Address));
        case ColName:
            return OneLine(QString::fromStdString(entry.Name));
        case ColSize:
            // No size: the text never came (a file that could not be read).
            return entry.Bytes ? QLocale().toString(static_cast<qulonglong>(*entry.Bytes))
                               : QString();
        case ColOutcome:
            return OneLine(QString::fromStdString(entry.Outcome));
        case ColSeconds:
            return entry.Seconds ? QString::number(*entry.Seconds, 'f', 3) : QString();
        default:
            return {};
    }
}

QVariant THistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    switch (section) {
        case ColTime:
            return tr("Time");
        case ColAddress:
            return tr("Address");
        case ColName:
            return tr("Name");
        case ColSize:
            return tr("Size (bytes)");
        case ColOutcome:
            return tr("Outcome");
        case ColSeconds:
            return tr("Seconds");
        default:
            return {};
    }
}

bool THistoryModel::canFetchMore(const QModelIndex& parent) const {
    return !parent.isValid() && !reading_ && !atStart_;
}

void THistoryModel::fetchMore(const QModelIndex& parent) {
    if (!canFetchMore(parent)) return;
    reading_ = true;
    reader_->More(kPageSize);
    emit Read();
}

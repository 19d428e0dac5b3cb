// A file dropped on the window is sent as Send file sends a chosen one, once the user has
// confirmed it: a trigger starts a job, and a drop can be a slip of the hand.
#include <QDropEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "app/FMain.h"
#include "common/ByteCountText.h"
#include "common/Exceptions.h"
#include "common/SendDetails.h"

namespace {

std::string Narrow(const QString& text) {
    return text.toStdString();
}

// The drags the window takes, wherever they are over it: those that carry a file of this computer,
// and those of URLs alone, which it refuses with a word on the drop. A drag of text (a link from
// a browser comes with its text) is left to the panes, which insert it as they always have.
bool IsFileDrag(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    const bool anyLocalFile =
        std::any_of(urls.begin(), urls.end(), [](const QUrl& url) { return url.isLocalFile(); });
    return anyLocalFile || !data->hasFormat(QStringLiteral("text/plain"));
}

}  // namespace

bool TMainForm::FilterFileDrag(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
        return false;
    }
    const auto* target = qobject_cast<QWidget*>(watched);
    if (target == nullptr || target->window() != this) return false;
    // The enter and move events are drop events too.
    auto* drag = static_cast<QDropEvent*>(event);
    if (!IsFileDrag(drag->mimeData())) return false;
    if (drag->possibleActions() & Qt::CopyAction) {
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
    } else {
        drag->acceptProposedAction();
    }
    if (type == QEvent::Drop) {
        // After the drop has ended: the program it came from waits until then, and would wait
        // for as long as the question below stays open.
        QMetaObject::invokeMethod(
            this,
            [this, urls = drag->mimeData()->urls()] { Guarded([this, &urls] { FileDrop(urls); }); },
            Qt::QueuedConnection);
    }
    return true;
}

void TMainForm::FileDrop(const QList<QUrl>& urls) {
    if (Sending()) throw Exception("A send is running: drop the file again once it has ended");
    if (urls.size() != 1) throw Exception("Drop one file at a time: a send takes one file");
    const QUrl& url = urls.front();
    if (!url.isLocalFile()) {
        // As the user may see it: without a password.
        throw Exception("Only a file on this computer can be sent, not \"" +
                        Narrow(url.toDisplayString()) + "\"");
    }
    const QString fileName = url.toLocalFile();
    const QFileInfo file(fileName);
    if (file.isDir()) throw Exception("\"" + Narrow(fileName) + "\" is a folder: drop a file");
    // What cannot be read is found out, and said, as Send file says it, after the question.
    // A link's own name says nothing of what is sent, and may mislead: the question names the
    // file at its end, whose content goes, by its whole name. A link to nothing keeps its name;
    // loading it fails and says so.
    const bool throughLink = file.isSymLink() && file.exists();
    QString question =
        QStringLiteral("Send ") + (throughLink ? file.canonicalFilePath() : file.fileName());
    if (file.isFile()) {
        question += QStringLiteral(" (%1)").arg(QString::fromStdString(FileSizeText(file.size())));
    }
    if (throughLink) question += QStringLiteral(" through the link ") + file.fileName();
    const QString address = eAddress->text();
    question += address.isEmpty() ? QStringLiteral(" to the service's built-in address?")
                                  : QStringLiteral(" to %1?").arg(QString::fromStdString(
                                        AddressWithoutPassword(address.toStdString())));
    if (!dialogs_->ConfirmSend(this, question)) return;
    SendFileNamed(fileName);
}

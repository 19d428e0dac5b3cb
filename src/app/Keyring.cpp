#include "app/Keyring.h"

#include <qt6keychain/keychain.h>

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QEventLoop>
#include <QString>
#include <cstdio>

namespace {

// The service name of every entry: the keyring's own tools show it.
const QString kKeyringService = QStringLiteral("Quorvane");
// How long the session bus may take to say whether a Secret Service is there: the window waits
// for it once, just before its first credentials prompt.
constexpr int kBusQueryTimeoutMs = 1000;

// User name and password in one secret, apart at the first NUL, which neither can hold.
QByteArray SecretOf(const TCredentials& credentials) {
    QByteArray secret = QByteArray::fromStdString(credentials.UserName);
    secret.append('\0');
    secret.append(QByteArray::fromStdString(credentials.Password));
    return secret;
}

std::optional<TCredentials> CredentialsOf(const QByteArray& secret) {
    const qsizetype apart = secret.indexOf('\0');
    if (apart < 0) return std::nullopt;
    return TCredentials{secret.left(apart).toStdString(), secret.mid(apart + 1).toStdString()};
}

void ReportFailure(const char* what, const QKeychain::Job& job) {
    std::fprintf(stderr, "quorvane: the keyring could not %s an entry: %s\n", what,
                 job.errorString().toLocal8Bit().constData());
}

// Runs `job` in the background and reports how it failed, if it does; it deletes itself.
void StartInBackground(QKeychain::Job* job, const char* what) {
    job->setAutoDelete(true);
    QObject::connect(job, &QKeychain::Job::finished, [what](QKeychain::Job* done) {
        if (done->error() != QKeychain::NoError) ReportFailure(what, *done);
    });
    job->start();
}

}  // namespace

bool TSecretServiceKeyring::Available() {
    if (available_) return *available_;
    // Only a service that runs counts: starting one on demand may open an unlock prompt of its
    // own, or hang where no desktop runs.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bool answers = false;
    if (bus.isConnected()) {
        QDBusMessage ask = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameHasOwner"));
        ask << QStringLiteral("org.freedesktop.secrets");
        const QDBusMessage reply = bus.call(ask, QDBus::Block, kBusQueryTimeoutMs);
        answers = reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
                  reply.arguments().first().toBool();
    }
    available_ = answers;
    return answers;
}

std::optional<TCredentials> TSecretServiceKeyring::Read(const std::string& key) {
    QKeychain::ReadPasswordJob job(kKeyringService);
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(key));
    // The prompt waits for the answer as it waits for the dialog: the window goes on painting.
    QEventLoop wait;
    bool finished = false;
    QObject::connect(&job, &QKeychain::Job::finished, &wait, [&] {
        finished = true;
        wait.quit();
    });
    job.start();
    if (!finished) wait.exec();
    if (job.error() == QKeychain::EntryNotFound) return std::nullopt;
    if (job.error() != QKeychain::NoError) {
        ReportFailure("read", job);
        return std::nullopt;
    }
    return CredentialsOf(job.binaryData());
}

void TSecretServiceKeyring::Store(const std::string& key, const TCredentials& credentials) {
    auto* job = new QKeychain::WritePasswordJob(kKeyringService);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    job->setBinaryData(SecretOf(credentials));
    StartInBackground(job, "store");
}

void TSecretServiceKeyring::Delete(const std::string& key) {
    auto* job = new QKeychain::DeletePasswordJob(kKeyringService);
    job->setInsecureFallback(false);
    job->setKey(QString::fromStdString(key));
    StartInBackground(job, "delete");
}

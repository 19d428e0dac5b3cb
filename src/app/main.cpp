// quorvane: the window. Its options (--help, --version, --address URL) are read before anything
// needs a display, so that the first two work anywhere.
#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/FMain.h"
#include "common/ExitStatus.h"
#include "journal/JournalLocation.h"
#include "settings/SettingsLocation.h"

namespace {

constexpr int kExitFailed = 1;

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts when it finds no display; say plainly what is missing instead.
bool DisplayAvailable() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

bool Print(const QString& text, FILE* stream) {
    return std::fputs(text.toLocal8Bit().constData(), stream) >= 0 && std::fflush(stream) == 0;
}

QString Description() {
    const TSettingsFiles files = CurrentSettingsFiles(RunningExecutablePath());
    // Qt adds the usage line above and the options below.
    // clang-format off
    QString text = QStringLiteral(R"(Sends a text, or the text of a file, to the ExecuteTrigger operation of a SOAP service
and logs what it answers.

)");
    // clang-format on
    const QString read = QString::fromStdString(SettingsFileToRead(files));
    const QString written = QString::fromStdString(files.WriteFile);
    if (written.isEmpty()) {
        text += QStringLiteral("The address is read from %1; with no home folder it is not kept.")
                    .arg(read);
    } else if (read == written) {
        text += QStringLiteral("The address is kept in %1.").arg(written);
    } else {
        text += QStringLiteral("The address is read from %1 and kept in %2.").arg(read, written);
    }
    return text;
}

// What the command line asks of the window; an exit status when the program ends here.
struct TStart {
    std::optional<int> ExitStatus;
    std::optional<QString> Address;
};

TStart ReadCommandLine(int argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quorvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUORVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(Description());
    // Not addHelpOption(): its --help-all offers Qt's own options, which the window does not take.
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Displays help on commandline options."));
    parser.addOption(helpOption);
    const QCommandLineOption versionOption = parser.addVersionOption();
    const QCommandLineOption addressOption(
        QStringLiteral("address"),
        QStringLiteral("Open with URL in the address box instead of the stored address."),
        QStringLiteral("URL"));
    parser.addOption(addressOption);

    QString error;
    if (!parser.parse(QCoreApplication::arguments())) {
        error = parser.errorText();
    } else if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
    } else if (parser.values(addressOption).size() > 1) {
        error = QStringLiteral("Give --address only once.");
    }
    if (!error.isEmpty()) {
        Print(QStringLiteral("quorvane: %1\n%2").arg(error, parser.helpText()), stderr);
        return {kExitUsage, {}};
    }
    if (parser.isSet(helpOption)) {
        return {Print(parser.helpText(), stdout) ? EXIT_SUCCESS : kExitFailed, {}};
    }
    if (parser.isSet(versionOption)) {
        const QString version = QStringLiteral("quorvane %1\n").arg(QUORVANE_VERSION);
        return {Print(version, stdout) ? EXIT_SUCCESS : kExitFailed, {}};
    }
    TStart start;
    if (parser.isSet(addressOption)) start.Address = parser.value(addressOption);
    return start;
}

}  // namespace

int main(int argc, char* argv[]) {
    const TStart start = ReadCommandLine(argc, argv);
    if (start.ExitStatus) return *start.ExitStatus;
    if (!DisplayAvailable()) {
        std::fputs(
            "quorvane: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
            "is set)\n",
            stderr);
        return 1;
    }
    // Only the program's name goes to Qt: its own options are not the window's.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/" QUORVANE_APP_ID ".png")));
    // Lets the desktop match the window to its entry, and so to its icon (Wayland has no other).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVANE_APP_ID));

    TMainForm mainForm;
    if (start.Address) mainForm.SetStartAddress(*start.Address);
    mainForm.SetJournalFileName(CurrentJournalFile());

    mainForm.show();
    return application.exec();
}

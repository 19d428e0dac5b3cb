// quorvane: the window. Takes no arguments of its own.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "app/FMain.h"

namespace {

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts when it finds no display; say plainly what is missing instead.
bool DisplayAvailable() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY") || IsSet("QT_QPA_PLATFORM");
}

}  // namespace

int main(int argc, char* argv[]) {
    if (!DisplayAvailable()) {
        std::fputs(
            "quorvane: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY "
            "is set)\n",
            stderr);
        return 1;
    }
    // Only the program's name goes to Qt: the program reads no command-line arguments.
    int qtArgc = argc > 0 ? 1 : 0;
    QApplication application(qtArgc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/" QUORVANE_APP_ID ".png")));
    // Lets the desktop match the window to its entry, and so to its icon (Wayland has no other).
    QGuiApplication::setDesktopFileName(QStringLiteral(QUORVANE_APP_ID));

    TMainForm mainForm;

    mainForm.show();
    return application.exec();
}

// What the window keeps between runs beside the address: the addresses last sent to, offered in
// the address box, and its size, place and the border between its panes.
#include <QAbstractItemView>
#include <QCompleter>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QStringList>
#include <QStringListModel>
#include <QTimer>

#include "app/FMain.h"

namespace {

std::vector<TScreenRect> AvailableScreenAreas() {
    std::vector<TScreenRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect area = screen->availableGeometry();
        areas.push_back({area.x(), area.y(), area.width(), area.height()});
    }
    return areas;
}

void ShowInCompleter(QCompleter& completer, const TRecentAddresses& recent) {
    QStringList addresses;
    for (const std::string& address : recent.Addresses()) {
        addresses.push_back(QString::fromStdString(address));
    }
    static_cast<QStringListModel*>(completer.model())->setStringList(addresses);
}

}  // namespace

// A completer rather than a drop-down list: the box stays the line edit it was, in its place and
// size, with all its keys; the list appears only when asked for or when what is typed matches.
void TMainForm::CreateAddressCompleter() {
    addressCompleter_ = new QCompleter(this);
    addressCompleter_->setModel(new QStringListModel(addressCompleter_));
    // Part of a host name finds the address, wherever in it the part stands.
    addressCompleter_->setFilterMode(Qt::MatchContains);
    addressCompleter_->setCaseSensitivity(Qt::CaseInsensitive);
    addressCompleter_->setCompletionMode(QCompleter::PopupCompletion);
    addressCompleter_->setMaxVisibleItems(static_cast<int>(kRecentAddressLimit));
    addressCompleter_->popup()->setAccessibleName(QStringLiteral("Recent addresses"));
    eAddress->setCompleter(addressCompleter_);
}

bool TMainForm::OfferRecentAddresses() {
    if (addressCompleter_->popup()->isVisible() || recentAddresses_.Addresses().empty()) {
        return false;
    }
    addressCompleter_->setCompletionPrefix(QString());
    addressCompleter_->complete();
    return true;
}

void TMainForm::RememberAddress(const QString& address) {
    if (recentAddresses_.Add(address.toStdString())) {
        ShowInCompleter(*addressCompleter_, recentAddresses_);
    }
}

void TMainForm::RestoreRemembered() {
    recentAddresses_ = TRecentAddresses::Read(settingsFiles_);
    ShowInCompleter(*addressCompleter_, recentAddresses_);

    placeAsRead_ = ReadWindowPlace(settingsFiles_);
    const TWindowPlace& place = placeAsRead_->Place;
    if (place.Normal) {
        resize(place.Normal->Width, place.Normal->Height);
        if (PlaceOnScreens(*place.Normal, AvailableScreenAreas())) {
            move(place.Normal->Left, place.Normal->Top);
        }
    }
    // A height the window cannot hold is a damaged file: the splitter would reach far below it.
    if (place.InputPaneHeight && *place.InputPaneHeight <= height()) {
        Splitter1->SetFirstPaneSize(
            *place.InputPaneHeight <= Splitter1->MinPaneSize() ? 0 : *place.InputPaneHeight);
    }
    if (place.Maximized) setWindowState(windowState() | Qt::WindowMaximized);
    // Once the window is up: only then do its frame and the place the desktop gave it count.
    QTimer::singleShot(0, this, [this] { placeAtShow_ = CurrentPlace(); });
}

TWindowPlace TMainForm::CurrentPlace() const {
    TWindowPlace place;
    // Where a maximised window goes back to; the frame's offset is the same in either state.
    const QRect normal = normalGeometry();
    const QPoint frameOffset = geometry().topLeft() - pos();
    place.Normal = TScreenRect{normal.x() - frameOffset.x(), normal.y() - frameOffset.y(),
                               normal.width(), normal.height()};
    place.Maximized = windowState().testFlag(Qt::WindowMaximized);
    place.InputPaneHeight = Splitter1->FirstPaneSize();
    return place;
}

void TMainForm::SaveRemembered() {
    // Never shown, nothing was read to compare with, and nothing of this run is worth keeping.
    if (!placeAsRead_) return;
    // A settings file that cannot be written loses them without notice, as it does the address.
    (void)recentAddresses_.Write(settingsFiles_);
    // A window left as it came up has nothing new to keep, and a file nobody asked to change
    // stays as it was.
    if (const TWindowPlace place = CurrentPlace(); placeAtShow_ && place != *placeAtShow_) {
        (void)WriteWindowPlace(settingsFiles_, placeAsRead_->Entries, place);
    }
}

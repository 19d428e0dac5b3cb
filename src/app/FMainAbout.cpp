// Help > About Quorvane.
#include "app/AboutDialog.h"
#include "app/FMain.h"

void TMainForm::SetJournalFileName(std::string fileName) {
    journalFileName_ = std::move(fileName);
}

void TMainForm::mnuAboutClick() {
    dialogs_->ShowAbout(this, AboutText(settingsFiles_, journalFileName_));
}

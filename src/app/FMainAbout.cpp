// Help > About Quorvane.
#include "app/AboutDialog.h"
#include "app/FMain.h"

// Builds the text anew at each click, from the journal settings as they stand then.
void TMainForm::mnuAboutClick() {
    dialogs_->ShowAbout(this, AboutText(settingsFiles_, JournalFileName()));
}

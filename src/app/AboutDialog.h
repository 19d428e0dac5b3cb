// Help > About Quorvane: the program's version, the versions of the libraries it runs with, the
// files it uses and its licence, in text that can be selected and copied into a bug report.
#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "settings/SettingsLocation.h"

class QLabel;

// The About box's text for a window that keeps its settings in `settings` and writes its journal
// to `journalFile` (empty: no journal).
QString AboutText(const TSettingsFiles& settings, const std::string& journalFile);

class TAboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TAboutDialog(const QString& text, QWidget* parent = nullptr);

    QLabel* TextLabel() const { return text_; }

  private:
    QLabel* text_;
};

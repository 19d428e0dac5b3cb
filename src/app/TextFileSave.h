// A text that the window saves for the user (the result log, the whole text of an error) as UTF-8,
// every line break CR LF, the file replaced only once all of it is written.
#pragma once

#include <QSaveFile>
#include <QString>
#include <string>
#include <string_view>

// `text` as the window gives it out, every line break CR LF: a lone CR or LF, and the breaks that
// the result pane takes for one, become CR LF.
QString WithCrLf(std::u16string_view text);

// What the save dialog offers for such a file.
inline constexpr const char* kTextFileFilter = "Text Files (*.txt)";

class TTextFileSave {
  public:
    // Starts to replace `fileName`; `what` names the text in a failure ("the log"). A failure
    // here and in every call below raises EFCreateError naming the file and the reason, and
    // leaves any file there as it was.
    TTextFileSave(const QString& fileName, std::string what);

    // Adds `text`, its line breaks made CR LF.
    void Write(std::u16string_view text);
    // Puts what was written in the file's place.
    void Commit();

  private:
    [[noreturn]] void Fail() const;

    QSaveFile file_;
    std::string what_;
};

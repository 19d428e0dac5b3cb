// The C library's character classes of Turkish (tr_TR.UTF-8) while an object lives. A Turkish
// user's window runs in them once Qt has set the locale from the environment, and in them
// tolower('I') is not 'i': the dotless i it stands for is no single byte, so 'I' stays as it is.
// When the system has not installed the locale, it is made once per process with localedef in a
// temporary folder.
#pragma once

#include <string>

class TTurkishCharacters {
  public:
    TTurkishCharacters();
    ~TTurkishCharacters();
    TTurkishCharacters(const TTurkishCharacters&) = delete;
    TTurkishCharacters& operator=(const TTurkishCharacters&) = delete;

    // False when the locale can be neither found nor made; the character classes are then as
    // they were.
    bool Active() const { return active_; }

  private:
    std::string previous_;
    bool active_ = false;
};

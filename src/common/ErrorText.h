// How a failure reaches the user: the error box text and caption.
#pragma once

#include <string>
#include <string_view>

// The message, with "." appended when its last character comes after "." in code order
// (a letter, a digit, a colon, anything beyond ASCII); unchanged otherwise.
std::string ErrorBoxText(std::string_view message);

// The error box text of the exception being handled; call it only inside a catch block. The
// message of one of the system's exceptions or of any std::exception, else "Unknown error.".
std::string CaughtErrorBoxText();

// The application title from the executable's file name (folder dropped): cut before the first
// ".", every character after the first in lower case. "MYCLIENT.EXE" gives "Myclient".
std::string ApplicationTitle(std::string_view executablePath);

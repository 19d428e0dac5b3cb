// Not built yet: fails clearly instead of pretending to work.
#include "app/TextFileLoader.h"
#include "common/Exceptions.h"
std::u16string LoadFileText(const std::string&) { throw Exception("Loading files is not built yet"); }
std::u16string DecodeFileText(std::string_view, const std::string&) { throw Exception("Loading files is not built yet"); }

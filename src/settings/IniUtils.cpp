// Not built yet: fails clearly instead of pretending to work.
#include "settings/IniUtils.h"
std::string GetIniFileName() { return {}; }
std::string IniFileNameFor(const std::string&) { return {}; }
std::string ReadIniString(const std::string&, const std::string&, const std::string&, const std::string& d) { return d; }
bool WriteIniString(const std::string&, const std::string&, const std::string&, const std::string&) { return false; }

// Wide text is UTF-16 (std::u16string, as QString holds it); narrow text is UTF-8.
#pragma once

#include <string>
#include <string_view>

using WideString = std::u16string;

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD: narrow text is only ever shown.
std::string WideToNarrow(std::u16string_view wide);

// UTF-8 to UTF-16. A malformed byte becomes U+FFFD.
std::u16string NarrowToWide(std::string_view narrow);

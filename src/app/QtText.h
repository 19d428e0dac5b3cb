// UTF-16 text passed between the window's QStrings and the core's u16strings without a copy: both
// hold UTF-16 code units.
#pragma once

#include <QString>
#include <string_view>

// `text` read where it lies: it must outlive the QString and every copy of it.
QString Viewed(std::u16string_view text);

// The characters of `text`, valid while `text` lives unchanged.
std::u16string_view ViewOf(const QString& text);

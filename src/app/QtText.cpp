/*
 * Recasts pointers between char16_t and QChar, both 16 bits wide, and converts lengths between
 * signed and unsigned.
 */
#include "app/QtText.h"

QString Viewed(std::u16string_view text) {
    return QString::fromRawData(reinterpret_cast<const QChar*>(text.data()),
                                static_cast<qsizetype>(text.size()));
}

std::u16string_view ViewOf(const QString& text) {
    return {reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size())};
}

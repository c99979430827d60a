#pragma once

#include <QString>

/// Fixed values of the emoji codec.
namespace EmojiConst {
/// VARIATION SELECTOR-16, dropped when emoji texts are compared.
inline const QString charNonSpacingMark = QStringLiteral("\uFE0F");
/// The marker around a marked name (U+3010).
inline constexpr char16_t marker = u'\u3010';
} // namespace EmojiConst

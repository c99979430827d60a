/*
 * Defines the empty lookup entry and builds an entry's marked name and log text.
 */
#include "clash/emoji/emoji.h"

#include "clash/emoji/emoji_util.h"

const Emoji Emoji::None{};

QString Emoji::full() const {
    return EmojiUtil::ensureColons(name);
}

QString Emoji::toString() const {
    return QStringLiteral("Emoji{name=\"%1\", full=\"%2\", code=\"%3\"}").arg(name, full(), code);
}

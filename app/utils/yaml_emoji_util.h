#pragma once

#include <QString>

/// The emoji codec of the template node files. Before a node file is parsed, each emoji is
/// replaced by "【【" + its percent-encoded UTF-8 bytes + "】】" so that only ASCII reaches the
/// YAML parser; names read from the file are decoded back.
class YamlEmojiUtil {
public:
    /// Replaces every emoji of the emoji name table (compared without U+FE0F, taken by
    /// user-perceived character) by its marker form, e.g. 🔥 → 【【%F0%9F%94%A5】】.
    static QString encodeEmojiForYaml(const QString &text);

    /// Replaces every marker form by the text it encodes. Only the inside of each marker pair is
    /// percent-decoded ("+" stays "+"); text between two markers is left alone, and a marker
    /// whose inside is not valid percent-encoded UTF-8 stays as it is.
    static QString decodeEmojiFromYaml(const QString &text);
};

#pragma once

#include <cstddef>

/// One row of the generated emoji name table, both texts in UTF-8.
struct EmojiTableEntry {
    const char *name;
    const char *code;
};

/// The generated table (emoji_table.cpp), in table order: a later row wins the
/// reverse map when several names share an emoji.
extern const EmojiTableEntry kEmojiTable[];
extern const std::size_t kEmojiTableSize;

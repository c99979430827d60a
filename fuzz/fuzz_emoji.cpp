// libFuzzer target for the emoji name codec: encode and decode arbitrary bytes,
// and hold the UTF-8 encoder to the QString one on valid UTF-8.
#include "clash/emoji/emoji_util.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);

    const std::string encoded = EmojiUtil::encodeEmojiUtf8(bytes);
    const QString decoded = EmojiUtil::decodeEmojiUtf8(encoded);

    // Leading BOM kept: QString::fromUtf8 would drop it, the UTF-8 encoder copies it.
    // Stateless, so a sequence cut off at the end counts as an error.
    QStringDecoder toUtf16(QStringDecoder::Utf8, QStringConverter::Flag::ConvertInitialBom |
                                                     QStringConverter::Flag::Stateless);
    const QString text = toUtf16(QByteArrayView(bytes.data(), qsizetype(size)));
    const QString encodedText = EmojiUtil::encodeEmoji(text);
    EmojiUtil::decodeEmoji(encodedText);
    EmojiUtil::decodeEmoji(text);
    EmojiUtil::stripColons(text);

    if (!toUtf16.hasError()) {
        const QByteArray reference = encodedText.toUtf8();
        if (std::string_view(reference.constData(), size_t(reference.size())) != encoded)
            std::abort();
        // Without marked names in the input, decoding undoes encoding up to U+FE0F.
        if (!text.contains(QChar(0x3010)) &&
            EmojiUtil::stripNSM(decoded) != EmojiUtil::stripNSM(text)) {
            std::abort();
        }
    }
    return 0;
}

// libFuzzer target for the configuration reader: any bytes either read or give an
// error text; nothing crashes, hangs or throws anything else.
#include "clash/clash_config.h"
#include "clash/config_read_error.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The reader logs a line per document; keep the fuzzer's output readable.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const auto config = ClashConfig::create(QStringLiteral("file:///fuzz.yaml"));
    try {
        config->parseDocument(std::string_view(reinterpret_cast<const char *>(data), size));
    } catch (const ConfigReadError &error) {
        if (*error.what() == '\0')
            std::abort(); // every failure must say what went wrong
    }
    return 0;
}

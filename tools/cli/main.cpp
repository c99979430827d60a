// orvanta-cli: the configuration model from the command line.
#include "config_summary.h"
#include "headless_cli.h"

#include "clash/config_read_error.h"
#include "clash/emoji/emoji_util.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <cstdio>

namespace {
constexpr const char *kUsage = "usage: orvanta-cli read FILE\n"
                               "       orvanta-cli emoji encode|decode TEXT\n";

void print(const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
}

// Errors come out as the loading path words them, so scripts see what the app would show.
int readCommand(const QString &path) {
    QFile file(path);
    if (!file.exists()) {
        print("loadConfig error:Exception");
        return 1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        print("loadConfig error:" + file.errorString().toUtf8());
        return 1;
    }
    const QByteArray text = file.readAll();
    if (text.isEmpty()) {
        print("loadConfig error:Exception");
        return 1;
    }
    try {
        auto config = ClashConfig::fromFile(QFileInfo(path).absoluteFilePath());
        config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        print(QJsonDocument(configSummary(*config)).toJson(QJsonDocument::Indented).trimmed());
        return 0;
    } catch (const std::exception &error) {
        print(QByteArray("loadConfig error:") + error.what());
        return 1;
    }
}

int emojiCommand(const QString &direction, const QString &text) {
    if (direction == u"encode")
        print(EmojiUtil::encodeEmoji(text).toUtf8());
    else if (direction == u"decode")
        print(EmojiUtil::decodeEmoji(text).toUtf8());
    else {
        std::fputs(kUsage, stderr);
        return 2;
    }
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() == 2 && args[0] == u"read")
        return readCommand(args[1]);
    if (args.size() == 3 && args[0] == u"emoji")
        return emojiCommand(args[1], args[2]);
    if (HeadlessCli::handles(args))
        return HeadlessCli::run(args);
    std::fputs(kUsage, stderr);
    std::fputs(HeadlessCli::kUsage, stderr);
    return 2;
}

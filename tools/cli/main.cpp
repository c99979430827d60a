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

// Writes the bytes with their explicit length, so the output is not cut at a zero byte, then ends
// the line.
void print(const QByteArray &bytes, std::FILE *stream = stdout) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fputc('\n', stream);
}

// Prints this tool's two commands, then the headless commands' usage, a blank line, and the note
// on where output goes.
void printUsage(std::FILE *stream) {
    std::fputs(kUsage, stream);
    std::fputs(HeadlessCli::kUsage, stream);
    std::fputc('\n', stream);
    std::fputs(qUtf8Printable(HeadlessCli::outputNote()), stream);
}

// Errors come out as the loading path words them, so scripts see what the app would show.
int readCommand(const QString &path) {
    QFile file(path);
    // A missing file and an empty file both get the generic "Exception" wording; only a failed
    // open carries the system's error text.
    if (!file.exists()) {
        print("loadConfig error:Exception", stderr);
        return 1;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        print("loadConfig error:" + file.errorString().toUtf8(), stderr);
        return 1;
    }
    const QByteArray text = file.readAll();
    if (text.isEmpty()) {
        print("loadConfig error:Exception", stderr);
        return 1;
    }
    try {
        // The configuration is named by its absolute path but parsed from the bytes already read,
        // so the file is not read a second time.
        auto config = ClashConfig::fromFile(QFileInfo(path).absoluteFilePath());
        config->parseDocument(std::string_view(text.constData(), size_t(text.size())));
        // The summary is trimmed so that print adds exactly one final newline.
        print(QJsonDocument(configSummary(*config)).toJson(QJsonDocument::Indented).trimmed());
        return 0;
    } catch (const std::exception &error) {
        print(QByteArray("loadConfig error:") + error.what(), stderr);
        return 1;
    }
}

int emojiCommand(const QString &direction, const QString &text) {
    if (direction == u"encode")
        print(EmojiUtil::encodeEmoji(text).toUtf8());
    else if (direction == u"decode")
        print(EmojiUtil::decodeEmoji(text).toUtf8());
    else {
        printUsage(stderr);
        // Exit code 2 marks a usage error, as in main.
        return 2;
    }
    return 0;
}
} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    // Help is given only when it is the sole argument; with other arguments "--help" ends in the
    // usage error.
    if (args.size() == 1 && (args[0] == u"--help" || args[0] == u"-h")) {
        printUsage(stdout);
        return 0;
    }
    // Every copy of either flag is removed before dispatch, so "--verbose status" reaches the
    // headless commands as "status". Only those commands receive the flag; read and emoji ignore
    // it.
    const bool verbose = args.removeAll(QStringLiteral("--verbose")) +
                             args.removeAll(QStringLiteral("-v")) > 0;
    // read and emoji match only with their exact argument count; any other count falls through to
    // the headless check and then to usage with code 2.
    if (args.size() == 2 && args[0] == u"read")
        return readCommand(args[1]);
    if (args.size() == 3 && args[0] == u"emoji")
        return emojiCommand(args[1], args[2]);
    if (HeadlessCli::handles(args))
        return HeadlessCli::run(args, verbose);
    printUsage(stderr);
    return 2;
}

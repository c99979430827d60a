/*
 * Appends the installation's controller secret to a document's text. A process-wide function
 * installed through setAppSecretFunction supplies the secret on demand. documentSecret reads the
 * first scalar secret kept in a parsed record's top level. withSecret rewrites raw text by
 * commenting out top-level secret lines that set nothing and appending a marked trailer. Applying
 * withSecret again to its own output returns it unchanged, because the trailer is found at the
 * end.
 */
#include "clash/working_copy.h"

#include "clash/clash_config.h"

#include <QRegularExpression>

#include <yaml-cpp/yaml.h>

namespace {
// A function-local static, so the stored function exists on first use whatever the static
// initialization order. While it is empty, appSecret returns an empty string.
WorkingCopy::AppSecretFunction &installedAppSecretFunction() {
    static WorkingCopy::AppSecretFunction function;
    return function;
}

QByteArray appSecretTrailer(const QString &secret) {
    return QByteArrayLiteral("# Added by Orvanta: the controller's secret of this installation, "
                             "the document sets none.\nsecret: \"") +
           secret.toUtf8() + QByteArrayLiteral("\"\n");
}

// A top-level "secret:" that sets nothing: a block mapping's keys start in column 0.
bool setsAnEmptySecret(const QByteArray &line) {
    static const QRegularExpression emptySecret(QStringLiteral(
        "^secret[ \\t]*:[ \\t]*(\"\"|''|~|null|Null|NULL)?[ \\t]*(#.*)?\\r?$"));
    // The line is read as Latin-1, so every byte maps to one character and non-ASCII bytes cannot
    // break the match.
    return emptySecret.match(QString::fromLatin1(line)).hasMatch();
}
} // namespace

void WorkingCopy::setAppSecretFunction(AppSecretFunction function) {
    installedAppSecretFunction() = std::move(function);
}

QString WorkingCopy::appSecret() {
    const AppSecretFunction &function = installedAppSecretFunction();
    return function ? function() : QString();
}

QString WorkingCopy::documentSecret(const ClashConfig &config) {
    if (!config.yamlMap || !config.yamlMap->IsMap())
        return {};
    try {
        // The first "secret" counts, as it does for the core (yaml-cpp looks keys up in order).
        const YAML::Node secret = (*config.yamlMap)["secret"];
        if (secret && secret.IsScalar())
            return QString::fromStdString(secret.Scalar());
    } catch (const YAML::Exception &) {
    }
    return {};
}

QByteArray WorkingCopy::withSecret(const QByteArray &text, const QString &secret) {
    if (secret.isEmpty())
        return text;
    const QByteArray trailer = appSecretTrailer(secret);
    if (text.endsWith(trailer))
        return text;
    QByteArray out;
    out.reserve(text.size() + trailer.size() + 1);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // end includes the newline, so each line is copied with its terminator; only the last line
        // may lack one.
        end = end < 0 ? text.size() : end + 1;
        const QByteArrayView line(text.constData() + start, end - start);
        // Only lines starting in column 0 are candidates, so nested keys stay untouched. An empty
        // secret is commented out so that, with the first secret counting, it cannot shadow the
        // appended one.
        if (line.startsWith("secret") && setsAnEmptySecret(line.toByteArray().trimmed()))
            out += "# ";
        out.append(line);
        start = end;
    }
    // Puts the trailer on a line of its own.
    if (!out.isEmpty() && !out.endsWith('\n'))
        out += '\n';
    out += trailer;
    return out;
}

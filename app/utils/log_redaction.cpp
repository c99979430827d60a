/*
 * Masks secrets in text before it is logged. A URL keeps its scheme, host, port and path, while
 * user info, token-like path segments, query values and the fragment become "***". Bare query
 * strings, saved configuration JSON and header maps are masked the same way. looksLikeToken
 * decides which path segments count as secrets.
 */
#include "utils/log_redaction.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrlQuery>

namespace {
const QString kMask = QStringLiteral("***");

// Long runs of letters and digits that mix both, or long hex/base64-like runs, are how
// subscription services put tokens into paths (/api/v1/client/subscribe/3f9a.../).
bool looksLikeToken(const QString &segment) {
    // Segments shorter than 16 characters are always kept, so "subscribe" or "v1" survive.
    if (segment.size() < 16)
        return false;
    static const QRegularExpression tokenChars(QStringLiteral("^[A-Za-z0-9_\\-=.~%+]+$"));
    if (!tokenChars.match(segment).hasMatch())
        return false;
    bool digit = false;
    bool letter = false;
    for (const QChar c : segment) {
        digit = digit || c.isDigit();
        letter = letter || c.isLetter();
    }
    // A segment needs both a digit and a letter, so a long letters-only word such as
    // "configurationfile" stays visible.
    return digit && letter;
}
} // namespace

QString LogRedaction::url(const QUrl &input) {
    // Hostless or invalid input, such as a relative path, only loses user info, query and
    // fragment, and its path is kept whole.
    if (!input.isValid() || input.host().isEmpty())
        return input.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    QUrl out;
    out.setScheme(input.scheme());
    out.setHost(input.host());
    // port() gives -1 when none is set, and setPort(-1) leaves the port out.
    out.setPort(input.port());
    if (!input.userInfo().isEmpty())
        out.setUserName(kMask);
    // The path is split in encoded form so that %XX escapes still match tokenChars; empty segments
    // from the slashes are too short to mask.
    QStringList segments = input.path(QUrl::FullyEncoded).split(u'/');
    for (QString &segment : segments) {
        if (looksLikeToken(segment))
            segment = kMask;
    }
    // TolerantMode is used because the segments are already percent-encoded.
    out.setPath(segments.join(u'/'), QUrl::TolerantMode);
    if (input.hasQuery()) {
        QStringList items;
        const auto pairs = QUrlQuery(input).queryItems(QUrl::FullyEncoded);
        // Keys are kept and values masked: "?token=abc&x=1" becomes "?token=***&x=***".
        for (const auto &[key, value] : pairs)
            items << key + u'=' + kMask;
        out.setQuery(items.join(u'&'), QUrl::TolerantMode);
    }
    if (input.hasFragment())
        out.setFragment(kMask);
    return out.toString(QUrl::FullyEncoded);
}

QString LogRedaction::url(const QString &text) {
    // Text that does not begin with "http" is returned unchanged.
    if (!text.startsWith(u"http"))
        return text;
    return url(QUrl(text));
}

QString LogRedaction::queryValues(const QString &text) {
    const qsizetype question = text.indexOf(u'?');
    if (question < 0)
        return text;
    QStringList pairs = text.mid(question + 1).split(u'&');
    for (QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(u'=');
        // An item without '=' still gets one, so "a?flag" becomes "a?flag=***".
        pair = (equals < 0 ? pair : pair.left(equals)) + u'=' + kMask;
    }
    return text.left(question + 1) + pairs.join(u'&');
}

QString LogRedaction::savedConfig(const QString &json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // JSON that is not an object, or not JSON at all, is treated as a URL string.
    if (!document.isObject())
        return url(json);
    QJsonObject object = document.object();
    if (object.contains(u"sourcePath"))
        object.insert(u"sourcePath", url(object.value(u"sourcePath").toString()));
    if (object.contains(u"name"))
        object.insert(u"name", queryValues(object.value(u"name").toString()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString LogRedaction::headers(const std::optional<QMap<QString, QString>> &headers) {
    if (!headers)
        return QStringLiteral("null");
    // Keys are matched case-insensitively as substrings, so "X-Api-Key" is masked but "Accept" is
    // not.
    static const QRegularExpression secret(
        QStringLiteral("authorization|cookie|token|secret|key|password|auth"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList parts;
    for (auto it = headers->cbegin(); it != headers->cend(); ++it)
        parts << it.key() + QStringLiteral(": ") +
                     (secret.match(it.key()).hasMatch() ? kMask : it.value());
    return u'{' + parts.join(QStringLiteral(", ")) + u'}';
}

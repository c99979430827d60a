/*
 * Masks tokens in log texts: url parses strictly and masks user info, long digit-bearing path
 * segments, every query value and the fragment. queryValues masks by plain string splitting.
 * savedConfig applies both to the fields of a JSON entry.
 */
#include "utils/redact.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

namespace {
const QString kMask = QStringLiteral("***");

// Long runs of letters, digits, "-" and "_" with at least one digit are the
// shape of tokens and keys; ordinary path words ("api", "v1", "clash.yaml") are not.
bool looksLikeToken(const QString &segment) {
    // At least 16 characters from the class, so "v1" or "api" never match; a 16-letter word
    // without a digit is still kept by the check below.
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_\\-=]{16,}$"));
    if (!shape.match(segment).hasMatch())
        return false;
    return std::any_of(segment.begin(), segment.end(), [](QChar c) { return c.isDigit(); });
}
} // namespace

namespace Redact {

QString url(const QString &text) {
    QUrl parsed(text, QUrl::StrictMode);
    // A relative path or asset key parses without a host and is returned untouched.
    if (!parsed.isValid() || parsed.host().isEmpty())
        return text;
    parsed.setUserInfo(parsed.userInfo().isEmpty() ? QString() : kMask);

    // A leading slash gives an empty first segment, which never matches and so restores the slash
    // on join.
    QStringList segments = parsed.path(QUrl::FullyEncoded).split(u'/');
    for (QString &segment : segments) {
        if (looksLikeToken(segment))
            segment = kMask;
    }
    parsed.setPath(segments.join(u'/'), QUrl::TolerantMode);

    if (parsed.hasQuery()) {
        QUrlQuery query(parsed);
        QList<QPair<QString, QString>> items = query.queryItems();
        for (auto &item : items)
            item.second = kMask;
        query.setQueryItems(items);
        parsed.setQuery(query);
    }
    if (parsed.hasFragment())
        parsed.setFragment(kMask);
    return parsed.toString();
}

QString queryValues(const QString &text) {
    const qsizetype question = text.indexOf(u'?');
    if (question < 0)
        return text;
    QStringList pairs = text.mid(question + 1).split(u'&');
    for (QString &pair : pairs) {
        const qsizetype equals = pair.indexOf(u'=');
        // A pair without "=" gains one: "a?x&t=1" becomes "a?x=***&t=***".
        pair = (equals < 0 ? pair : pair.left(equals)) + u'=' + kMask;
    }
    return text.left(question + 1) + pairs.join(u'&');
}

QString savedConfig(const QString &json) {
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    // Text that is not a JSON object is treated as a URL.
    if (!document.isObject())
        return url(json);
    QJsonObject object = document.object();
    if (object.contains(u"sourcePath"))
        object.insert(u"sourcePath", url(object.value(u"sourcePath").toString()));
    // A name defaults to the last piece of the source path, query included.
    if (object.contains(u"name"))
        object.insert(u"name", queryValues(object.value(u"name").toString()));
    return QString::fromUtf8(document.isObject() ? QJsonDocument(object).toJson(QJsonDocument::Compact)
                                                 : QByteArray());
}

} // namespace Redact

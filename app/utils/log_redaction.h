#pragma once

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

/// Subscription URLs and request headers carry access tokens; log lines show them masked.
namespace LogRedaction {

/// Scheme, host, port and path stay; user info, query values and token-like path segments
/// become "***". Texts that are not http(s) URLs (file paths, asset keys) are returned as is.
QString url(const QString &text);
QString url(const QUrl &url);

/// Every value after "?" in the text masked ("a?token=***&b=***").
QString queryValues(const QString &text);

/// A saved configuration entry ({"name","sourcePath","extension"}) with its sourcePath and the
/// query part of its name masked (a name defaults to the source path's last piece).
QString savedConfig(const QString &json);

/// "{name: value, ...}" with the values of credential headers masked; "null" when absent.
QString headers(const std::optional<QMap<QString, QString>> &headers);

} // namespace LogRedaction

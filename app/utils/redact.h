#pragma once

#include <QString>

/// Masks access tokens in texts bound for the log. Subscription URLs carry them
/// in query values and in long opaque path segments.
namespace Redact {
/// Scheme, host and path kept; query values, user info and token-like path
/// segments replaced by "***". Texts that are not URLs with a host come back as is.
QString url(const QString &text);
/// Every value after "?" in the text masked ("a?token=***&b=***").
QString queryValues(const QString &text);
/// A saved configuration entry ({"name","sourcePath","extension"}) with its
/// sourcePath and the query part of its name redacted; other texts as url() does them.
QString savedConfig(const QString &json);
} // namespace Redact

#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class ClashConfig;

/// What the app adds to the working copy of a document before the core runs it: a core the app
/// runs always asks for a secret, the document's own or else the app's (random per
/// installation), so no other program or user of this machine can drive it.
namespace WorkingCopy {

/// The app's secret; the engine installs the function. Without one, documents are kept as
/// they come.
using AppSecretFunction = std::function<QString()>;
void setAppSecretFunction(AppSecretFunction function);
/// The installed function's secret; empty without one.
QString appSecret();

/// The "secret" a read document sets, empty when none (or an empty one).
QString documentSecret(const ClashConfig &config);

/// `text` with `secret` appended as its top-level "secret" (empty "secret:" lines of the
/// document commented out, since the first one would win); `text` itself when it ends with
/// that already or `secret` is empty.
QByteArray withSecret(const QByteArray &text, const QString &secret);

} // namespace WorkingCopy

/*
 * Builds configuration records from a source path, a local file, a packaged asset key or a saved
 * JSON object, and derives the local copy's file name from the source path. Three process-wide
 * hooks (working directory, config check, refresh notice) are kept in function-local statics:
 * their setters replace them, and the static callers use a default or do nothing when none is
 * installed. stringForSave writes the fields that formMap reads back. getLocalPath caches its
 * result in localFile, so later changes to the working directory do not affect a record that has
 * already asked for it.
 */
#include "clash/clash_config.h"

#include "platform/paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
// A function-local static is created on first use, so a hook can be installed from any file
// without depending on static initialization order.
ClashConfig::WorkingDirectoryFunction &workingDirectoryFunction() {
    static ClashConfig::WorkingDirectoryFunction function;
    return function;
}

ClashConfig::ConfigCheckFunction &configCheckFunction() {
    static ClashConfig::ConfigCheckFunction function;
    return function;
}

ClashConfig::RefreshedFunction &refreshedFunction() {
    static ClashConfig::RefreshedFunction function;
    return function;
}

QString lastPathPiece(const QString &sourcePath) {
    return sourcePath.section(u'/', -1);
}

QString jsonText(const QJsonValue &value) {
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
        const double number = value.toDouble();
        // Whole numbers print without a fraction: 3.0 gives "3", while 2.5 stays "2.5".
        if (number == double(qint64(number)))
            return QString::number(qint64(number));
        return QString::number(number);
    }
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("null");
}
} // namespace

// The name defaults to the last path piece when none is given; _doInit may throw, in which case no
// record is built.
ClashConfig::ClashConfig(const QString &sourcePath_, const QString &extension_,
                         const QString &name_)
    : extension(extension_), name(name_.isEmpty() ? lastPathPiece(sourcePath_) : name_),
      sourcePath(sourcePath_) {
    _doInit();
}

std::shared_ptr<ClashConfig> ClashConfig::create(const QString &sourcePath,
                                                 const QString &extension, const QString &name) {
    return std::make_shared<ClashConfig>(sourcePath, extension, name);
}

std::shared_ptr<ClashConfig> ClashConfig::fromFile(const QString &path,
                                                   const std::optional<QString> &name) {
    const QString source = path.startsWith(u"file://") ? path : QStringLiteral("file://") + path;
    auto config = std::make_shared<ClashConfig>(source);
    if (name)
        config->name = *name;
    return config;
}

std::shared_ptr<ClashConfig> ClashConfig::fromAsset(const QString &key) {
    return std::make_shared<ClashConfig>(key.startsWith(u"assets://")
                                             ? key
                                             : QStringLiteral("assets://") + key);
}

// An absent sourcePath becomes the text "null", which matches no scheme, so the constructor throws
// ClashConfigError.
std::shared_ptr<ClashConfig> ClashConfig::formMap(const QJsonObject &map) {
    const QString name = jsonText(map.value(u"name"));
    auto config = std::make_shared<ClashConfig>(jsonText(map.value(u"sourcePath")),
                                                jsonText(map.value(u"extension")), name);
    // The constructor fills an empty name from the path; a saved empty name stays empty.
    config->name = name;
    config->subscription = SubscriptionInfo::fromJson(map.value(u"subscription").toObject());
    return config;
}

void ClashConfig::_doInit() {
    if (sourcePath.isEmpty())
        throw ClashConfigError("sourcePath 必需");
    if (!fromAsset() && !fromHttp() && !fromFile())
        throw ClashConfigError("无效的 sourcePath");
    // The file name is 32 hex digits of MD5 over the UTF-8 path, plus ".yaml". Records with the
    // same sourcePath therefore share one local copy.
    fileName = QString::fromLatin1(
                   QCryptographicHash::hash(sourcePath.toUtf8(), QCryptographicHash::Md5).toHex()) +
               QStringLiteral(".yaml");
}

QString ClashConfig::stringForSave() const {
    // Built by hand: QJsonObject would sort the members, and the saved order is fixed.
    auto quote = [](const QString &text) {
        // Serializing the one-element array ["text"] and cutting off the brackets leaves the
        // string quoted and JSON-escaped. For example, a"b becomes ["a\"b"], which yields "a\"b".
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return QString::fromUtf8(array.mid(1, array.size() - 2));
    };
    return QStringLiteral("{\"name\":") + quote(name) + QStringLiteral(",\"sourcePath\":") +
           quote(sourcePath) + QStringLiteral(",\"extension\":") + quote(extension) +
           (subscription.isEmpty()
                ? QString()
                : QStringLiteral(",\"subscription\":") +
                      QString::fromUtf8(
                          QJsonDocument(subscription.toJson()).toJson(QJsonDocument::Compact))) +
           u'}';
}

void ClashConfig::setWorkingDirectoryFunction(WorkingDirectoryFunction function) {
    workingDirectoryFunction() = std::move(function);
}

QCoro::Task<QString> ClashConfig::workingDirectory() {
    // An installed hook wins. The default directory is created with owner-only access each time it
    // is asked for.
    if (const auto &function = workingDirectoryFunction())
        co_return co_await function();
    const QString dir = Paths::applicationSupportDirectory() + QStringLiteral("/clash");
    Paths::makeOwnerOnlyDirectory(dir);
    co_return dir;
}

void ClashConfig::setConfigCheckFunction(ConfigCheckFunction function) {
    configCheckFunction() = std::move(function);
}

QCoro::Task<ConfigTestResult> ClashConfig::checkFile(QString dir, QString fileName) {
    // A copy: the hook may be replaced while its check waits.
    if (const ConfigCheckFunction function = configCheckFunction()) {
        const ConfigTestResult verdict = co_await function(std::move(dir), std::move(fileName));
        // The core parsed the whole document for its verdict, in this process.
        releaseFreedMemory();
        co_return verdict;
    }
    ConfigTestResult none;
    none.noCheck = true;
    co_return none;
}

void ClashConfig::setRefreshedFunction(RefreshedFunction function) {
    refreshedFunction() = std::move(function);
}

QCoro::Task<void> ClashConfig::notifyRefreshed(std::shared_ptr<ClashConfig> config) {
    // With no hook installed, the notice is dropped.
    if (const RefreshedFunction function = refreshedFunction())
        co_await function(std::move(config));
}

QCoro::Task<QString> ClashConfig::getLocalPath() {
    // QCoro 0.8 moves from a non-const lvalue given to co_return: hand it a copy.
    if (localFile)
        co_return QString(*localFile);
    const QString dir = co_await workingDirectory();
    // The path is cached, so later calls return it without awaiting the working directory again.
    localFile = dir + u'/' + fileName;
    co_return QString(*localFile);
}

void ClashConfig::takeReplyHeaders(const QList<QPair<QByteArray, QByteArray>> &headers) {
    // Only the fields the headers carry are merged into subscription; lastUpdate is left for
    // markUpdated.
    subscription.takeHeaderFields(SubscriptionInfo::fromHeaders(headers));
}

void ClashConfig::markUpdated() {
    subscription.lastUpdate = QDateTime::currentDateTime();
}

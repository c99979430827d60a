/*
 * Loads the core library and calls its two start exports, resolving each symbol on its first call
 * and caching the pointer. Each call's returned record is copied byte for byte into a CallResult.
 * Its accessors copy the bytes back out into a CallResultData before reading a field. The strings
 * the record points to are read from the core's memory only when an accessor is called.
 */
#include "engine/ffi_clash.h"

#include <cstring>
#include <stdexcept>

CallResult::CallResult(const CallResultData &data) {
    std::memcpy(m_buffer, &data, sizeof(data));
}

int CallResult::code() const {
    CallResultData data;
    std::memcpy(&data, m_buffer, sizeof(data));
    return data.code;
}

QString CallResult::result() const {
    CallResultData data;
    std::memcpy(&data, m_buffer, sizeof(data));
    return data.result ? QString::fromUtf8(data.result) : QStringLiteral("null");
}

QString CallResult::errorMessage() const {
    CallResultData data;
    std::memcpy(&data, m_buffer, sizeof(data));
    return data.errorMessage ? QString::fromUtf8(data.errorMessage) : QStringLiteral("null");
}

FFIClash::FFIClash(const QString &path) : m_library(std::make_shared<QLibrary>(path)) {
    // A load failure throws with the loader's reason; FFIClashHelper catches it and runs without
    // bindings.
    if (!m_library->load())
        throw std::runtime_error(m_library->errorString().toStdString());
}

QFunctionPointer FFIClash::lookup(const char *symbol) {
    QFunctionPointer function = m_library->resolve(symbol);
    // A missing export throws on the first start call that needs it. The pointer stays null, so
    // the next call looks the symbol up again.
    if (!function)
        throw std::runtime_error(std::string("symbol not found: ") + symbol);
    return function;
}

CallResult FFIClash::_startClash(const QString &workDir, const QString &configFile,
                                 const QString &logFile, int32_t flags) {
    if (!_startClashPtr)
        _startClashPtr = reinterpret_cast<StartClashFn>(lookup("startClash"));
    // The core copies its arguments before returning, so these buffers may go afterwards.
    const QByteArray dir = workDir.toUtf8();
    const QByteArray config = configFile.toUtf8();
    const QByteArray log = logFile.toUtf8();
    // The QByteArrays live until this statement ends, which covers the whole call.
    return CallResult(_startClashPtr(dir.constData(), config.constData(), log.constData(), flags));
}

CallResult FFIClash::_startDelayServer(const QString &workDir, const QString &configFile,
                                       const QString &logFile, const QString &listenAddress) {
    if (!_startDelayServerPtr)
        _startDelayServerPtr = reinterpret_cast<StartDelayServerFn>(lookup("startDelayServer"));
    const QByteArray dir = workDir.toUtf8();
    const QByteArray config = configFile.toUtf8();
    const QByteArray log = logFile.toUtf8();
    const QByteArray address = listenAddress.toUtf8();
    return CallResult(_startDelayServerPtr(dir.constData(), config.constData(), log.constData(),
                                           address.constData()));
}

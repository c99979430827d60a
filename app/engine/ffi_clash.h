#pragma once

#include <QLibrary>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

/// The record both core exports return, 24 bytes; the strings stay the core's.
struct CallResultData {
    int32_t code;
    const char *result;
    const char *errorMessage;
};
static_assert(sizeof(CallResultData) == 24, "the core returns a 24-byte record");

/// A copy of one CallResult in a buffer of its own.
class CallResult {
public:
    explicit CallResult(const CallResultData &data);
    int code() const;
    /// Decoded as UTF-8; "null" for a null pointer.
    QString result() const;
    QString errorMessage() const;

private:
    alignas(8) unsigned char m_buffer[sizeof(CallResultData)];
};

/// The core library's two exports, looked up on first use. The library is never unloaded.
class FFIClash {
public:
    /// Opens the library at path; throws std::runtime_error with the loader's reason.
    explicit FFIClash(const QString &path);

    /// startClash flag: documents do not open the core's ports to the local network; only the
    /// controller's PATCH /configs does (the engine, once the user agreed).
    static constexpr int32_t kLanNeedsConsent = 0x1;

    CallResult _startClash(const QString &workDir, const QString &configFile,
                           const QString &logFile, int32_t flags);
    CallResult _startDelayServer(const QString &workDir, const QString &configFile,
                                 const QString &logFile, const QString &listenAddress);

    using StartClashFn = CallResultData (*)(const char *, const char *, const char *, int32_t);
    using StartDelayServerFn = CallResultData (*)(const char *, const char *, const char *,
                                                  const char *);

private:
    QFunctionPointer lookup(const char *symbol);

    std::shared_ptr<QLibrary> m_library;
    StartClashFn _startClashPtr = nullptr;
    StartDelayServerFn _startDelayServerPtr = nullptr;
};

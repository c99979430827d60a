#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/// What both exports return: code 0 on success; the strings belong to the library.
typedef struct CallResult {
    int32_t code;
    const char *result;
    const char *errorMessage;
} CallResult;

__attribute__((visibility("default"))) CallResult
startClash(const char *workDir, const char *configFile, const char *logFile, int32_t flags);
__attribute__((visibility("default"))) CallResult startDelayServer(const char *workDir,
                                                                   const char *configFile,
                                                                   const char *logFile,
                                                                   const char *listenAddress);

#ifdef __cplusplus
}
#endif

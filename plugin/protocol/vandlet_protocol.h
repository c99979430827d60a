#pragma once

// The "vandlet" channel between the app and the system-proxy plug-in: its name, its methods,
// the arguments of "turnOnProxy", and the marker file the plug-in keeps while the proxy is on.
// The engine, the plug-in and the command-line tool all speak it through these names.

#include <QLatin1String>

namespace VandletProtocol {

inline constexpr QLatin1String channel{"vandlet"};

// App → plug-in.
/// Both answer with an error when the system proxy could not be switched (no usable port, the
/// helper failed); "proxySync" then carries the status that holds.
inline constexpr QLatin1String turnOnProxy{"turnOnProxy"};
inline constexpr QLatin1String turnOffProxy{"turnOffProxy"};
/// Answers 1 while the plug-in has the system proxy on, else 0.
inline constexpr QLatin1String proxyStatus{"proxyStatus"};
inline constexpr QLatin1String setProxyMode{"proxyMode"};
inline constexpr QLatin1String getProxyMode{"getProxyMode"};
inline constexpr QLatin1String switchServer{"switchServer"};
inline constexpr QLatin1String getClashRunDir{"getClashRunDir"};
inline constexpr QLatin1String getPlatformVersion{"getPlatformVersion"};

// Plug-in → app.
/// The proxy was switched; the argument is the new status (1 on).
inline constexpr QLatin1String proxySync{"proxySync"};
inline constexpr QLatin1String controllerPort{"controllerPort"};
inline constexpr QLatin1String proxyPort{"proxyPort"};

// Arguments of "turnOnProxy" (a map of texts).
inline constexpr QLatin1String configUrlKey{"configUrl"};
/// The proxy port in decimal, 1 to 65535; a turn-on without one is refused.
inline constexpr QLatin1String portKey{"port"};
inline constexpr QLatin1String workingPathKey{"workingPath"};
inline constexpr QLatin1String configNameKey{"configName"};
inline constexpr QLatin1String logNameKey{"logName"};

/// File in the app-support folder that exists while the plug-in has the system proxy on.
inline constexpr QLatin1String staleProxyMarkerFileName{"system-proxy-on"};

} // namespace VandletProtocol

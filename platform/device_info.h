#pragma once

#include <QString>

/// Facts about the machine the app runs on.
class DeviceInfo {
  public:
    /// Processor architecture as Qt names it: "x86_64" or "arm64" on the machines we ship for.
    static QString architecture();
};

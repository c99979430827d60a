/*
 * Reports the processor architecture by asking Qt's QSysInfo.
 */
#include "platform/device_info.h"

#include <QSysInfo>

QString DeviceInfo::architecture() {
    return QSysInfo::currentCpuArchitecture();
}

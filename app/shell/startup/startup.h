#pragma once

#include "shell/frame/file_dialog.h"
#include "utils/scan_util.h"

/// What the frame needs before its root view loads: the home page (by its view's name), the
/// initial registration and the QR-code picker. The layers below only offer the seams; this is
/// the one place that fills them.
namespace Startup {

/// The home view: a page of the QML module, by name.
inline const QString kHomePage = QStringLiteral("HomePage");

void install();

/// ScanUtil's picker: `open` asks for a QR-code picture under the catalogue's title.
ScanUtil::Picker qrCodePicker(FileDialog::Open open);

} // namespace Startup

#include "shell/startup/startup.h"

#include "shell/frame/app_frame.h"
#include "shell/frame/navigator.h"
#include "shell/localisation/s.h"
#include "shell/template_store/app_binding.h"

namespace Startup {

void install() {
    AppFrame::instance()->setHome(Navigator::page(kHomePage));
    AppBinding::install();
    ScanUtil::setPicker(qrCodePicker(&FileDialog::openFile));
}

ScanUtil::Picker qrCodePicker(FileDialog::Open open) {
    return [open = std::move(open)](QString filter) {
        // The title is looked up when asked: the catalogue is loaded after start-up.
        return open(S::current().pickQRCodeImage(), std::move(filter));
    };
}

} // namespace Startup

/*
 * Pops the navigator only when the named page is current, and reports whether it did.
 */
#include "pages/clash_config/page_closer.h"

#include "shell/frame/navigator.h"

namespace PageCloser {

bool closeIfTop(const QString &pageName) {
    Navigator *navigator = Navigator::instance();
    if (navigator->currentPage() != Navigator::page(pageName))
        return false;
    navigator->pop();
    return true;
}

} // namespace PageCloser

#pragma once

#include <QString>

/// Closes the named page when it is the topmost one. A page's controller finishes its work
/// asynchronously; by then the user may have left the page or opened another above it, and
/// that other page must stay.
namespace PageCloser {
bool closeIfTop(const QString &pageName);
}

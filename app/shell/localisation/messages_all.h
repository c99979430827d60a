#pragma once

#include <QString>

/// Makes the catalogue of localeName available to the process-wide message lookup. The name,
/// its canonical form and its language-only form are tried, in this order, against the built-in
/// catalogues (there is one, "en"). True when a catalogue was found; false changes nothing.
bool initializeMessages(const QString &localeName);

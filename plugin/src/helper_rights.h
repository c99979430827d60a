#pragma once

#include <QString>

/// Gives proxy-helper back its execute bits (lost, for example, by a copy without modes). The
/// helper changes the user's own desktop settings and needs no other rights, so this runs as
/// the user, and only on a helper the user owns in a folder the user owns: neither may be a
/// symbolic link, and nothing is followed on the way.
class HelperRights {
public:
    struct Outcome {
        bool restored = false;
        QString problem; ///< why not, for the log
    };

    /// Makes folder/name executable by whoever may read it.
    static Outcome restoreExecuteBits(const QString &folder, const QString &name);
};

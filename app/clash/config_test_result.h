#pragma once

#include <QString>

/// The core's verdict on a configuration file.
struct ConfigTestResult {
    /// The file passed the check.
    bool success = false;
    /// The check service gave a verdict at all.
    bool responded = false;
    /// Why it failed; empty on success.
    QString error;
    /// No check is installed at all (a tool that reads configurations without the core):
    /// reading the document alone decides. A check that is installed but cannot run is not
    /// this case.
    bool noCheck = false;
};

#pragma once

class QQmlApplicationEngine;

/// The application library's entry point: installs the log function, then loads the root view
/// (MyApp's window) into the engine the host created. Returns false when the root view could
/// not be loaded.
bool appMain(QQmlApplicationEngine &engine);

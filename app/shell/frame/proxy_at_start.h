#pragma once

#include <QCoroTask>
#include <QPointer>

#include <chrono>

class ClashEngine;
class PreferencesStore;

/// Turns the proxy on once the core runs, when the user asked for it at every start.
namespace ProxyAtStart {

/// Reads the setting now; when on, waits for the engine to finish starting the core (at most
/// `patience`) and turns the proxy on through it unless it is on already. Logs what it did.
QCoro::Task<void> run(QPointer<ClashEngine> engine, PreferencesStore &store,
                      std::chrono::milliseconds patience = std::chrono::seconds(60));

/// Starts run() for the app's engine and preferences without waiting.
void startForApp();

} // namespace ProxyAtStart

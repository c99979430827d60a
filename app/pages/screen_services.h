#pragma once

#include <QPointer>

class ClashEngine;
class ProxyStorage;

/// The engine and the configuration store a screen's controller works on: the ones handed in
/// (tests), else the app's own, looked up when first needed.
class ScreenServices {
public:
    ScreenServices(ClashEngine *engine, ProxyStorage *storage);

    ClashEngine *engine() const;
    ProxyStorage *storage() const;

private:
    QPointer<ClashEngine> m_engine;
    ProxyStorage *m_storage = nullptr;
};

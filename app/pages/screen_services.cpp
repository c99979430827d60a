/*
 * Each accessor returns the object handed to the constructor when one was given, else the app's
 * shared instance.
 */
#include "pages/screen_services.h"

#include "clash/proxy_storage.h"
#include "engine/clash_engine.h"

ScreenServices::ScreenServices(ClashEngine *engine, ProxyStorage *storage)
    : m_engine(engine), m_storage(storage) {}

ClashEngine *ScreenServices::engine() const {
    // QPointer reads a destroyed engine as null, and the shared engine is then used instead.
    return m_engine ? m_engine.data() : ClashEngine::getInstance();
}

ProxyStorage *ScreenServices::storage() const {
    return m_storage ? m_storage : ProxyStorage::getInstance();
}

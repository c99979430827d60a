#include "platform/service_registry.h"

#include <QtGlobal>

#include <algorithm>
#include <cstdlib>
#include <cxxabi.h>

ServiceRegistry &ServiceRegistry::instance() {
    static ServiceRegistry registry;
    return registry;
}

QString ServiceRegistry::typeName(const std::type_index &type) {
    int status = 0;
    char *demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type.name());
    std::free(demangled);
    return name;
}

void ServiceRegistry::putEntry(const std::type_info &type, std::shared_ptr<void> service,
                               std::function<void()> onStart) {
    const int existing = indexOf(type);
    if (existing >= 0) {
        m_entries.erase(m_entries.begin() + existing);
    }
    m_entries.push_back(Entry{type, std::move(service), std::move(onStart)});
    // While start() runs, its loop picks the new entry up in order.
    if (m_state == State::Started) {
        runHook(m_entries.back());
    }
}

std::shared_ptr<void> ServiceRegistry::findEntry(const std::type_info &type) const {
    const int index = indexOf(type);
    if (index < 0) {
        throw std::out_of_range("ServiceRegistry: no service of type " +
                                typeName(type).toStdString() + " is registered");
    }
    return m_entries[size_t(index)].service;
}

int ServiceRegistry::indexOf(const std::type_index &type) const {
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].type == type) {
            return int(i);
        }
    }
    return -1;
}

void ServiceRegistry::start() {
    if (m_state != State::NotStarted) {
        return;
    }
    m_state = State::Starting;
    // Hooks may register or replace services, so look for the next pending entry afresh each
    // time instead of holding an index or iterator into the vector.
    for (;;) {
        auto next = std::find_if(m_entries.begin(), m_entries.end(),
                                 [](const Entry &entry) { return !entry.hookRan; });
        if (next == m_entries.end()) {
            break;
        }
        runHook(*next);
    }
    m_state = State::Started;
}

void ServiceRegistry::runHook(Entry &entry) {
    entry.hookRan = true;
    if (!entry.onStart) {
        return;
    }
    // A copy that keeps the service alive even if the hook replaces its own registration.
    const std::function<void()> hook = entry.onStart;
    const std::shared_ptr<void> keepAlive = entry.service;
    const std::type_index type = entry.type; // `entry` may move if the hook registers more
    try {
        hook();
    } catch (const std::exception &error) {
        qCritical("Start hook of service %s failed: %s", qUtf8Printable(typeName(type)),
                  error.what());
    } catch (...) {
        qCritical("Start hook of service %s failed with an unknown exception",
                  qUtf8Printable(typeName(type)));
    }
}

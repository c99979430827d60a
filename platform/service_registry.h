#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <typeindex>
#include <vector>

/// A small typed registry of the app's long-lived services: one instance per type, found by
/// type. A registration may carry a start hook; start() runs the hooks once, in registration
/// order, and registrations made after start() run their hook at once. Use from one thread.
class ServiceRegistry {
  public:
    ServiceRegistry() = default;
    ServiceRegistry(const ServiceRegistry &) = delete;
    ServiceRegistry &operator=(const ServiceRegistry &) = delete;

    /// The process-wide registry.
    static ServiceRegistry &instance();

    /// Registers service as the instance of T, replacing an earlier one (whose hook does not
    /// run again). A null service throws std::invalid_argument.
    template <typename T>
    void put(std::shared_ptr<T> service,
             std::type_identity_t<std::function<void(T &)>> onStart = {}) {
        if (!service) {
            throw std::invalid_argument("ServiceRegistry::put: null service of type " +
                                        typeName(typeid(T)).toStdString());
        }
        std::function<void()> hook;
        if (onStart) {
            hook = [raw = service.get(), onStart = std::move(onStart)] { onStart(*raw); };
        }
        putEntry(typeid(T), std::static_pointer_cast<void>(std::move(service)), std::move(hook));
    }

    /// The registered instance of T. Throws std::out_of_range naming the type when none is
    /// registered: a missing service is a start-up mistake that must not pass silently.
    template <typename T> std::shared_ptr<T> find() const {
        return std::static_pointer_cast<T>(findEntry(typeid(T)));
    }

    template <typename T> bool isRegistered() const { return indexOf(typeid(T)) >= 0; }

    /// Runs the start hooks of all registrations so far, in registration order, including those
    /// registered by a hook while this runs. A hook that throws is logged and the others still
    /// run. Calling start() again does nothing.
    void start();
    bool isStarted() const { return m_state != State::NotStarted; }

  private:
    enum class State { NotStarted, Starting, Started };
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> service;
        std::function<void()> onStart;
        bool hookRan = false;
    };

    static QString typeName(const std::type_index &type);
    void putEntry(const std::type_info &type, std::shared_ptr<void> service,
                  std::function<void()> onStart);
    std::shared_ptr<void> findEntry(const std::type_info &type) const;
    int indexOf(const std::type_index &type) const;
    void runHook(Entry &entry);

    std::vector<Entry> m_entries;
    State m_state = State::NotStarted;
};

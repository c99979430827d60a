#pragma once

class ServiceRegistry;

/// The app's initial registration, run once when the frame starts: the template node store,
/// its node lists and the application controller, each started as it is registered.
class AppBinding {
public:
    static void dependencies(ServiceRegistry &registry);
    /// Hands dependencies() (on the process-wide registry) to the frame as its initial binding.
    static void install();
};

// clash-core -d DIR -f FILE [--delay-listen HOST:PORT]: the core as a program.
#include <csignal>
#include <cstring>
#include <iostream>
#include <pthread.h>

#include "api/controller.h"
#include "api/delay_api.h"
#include "service/core_service.h"

namespace {
// Exit status 2 marks bad arguments; `-h` prints the same text and returns 0.
int usage() {
    std::cerr << "usage: clash-core -d DIR -f FILE [--delay-listen HOST:PORT]\n";
    return 2;
}
} // namespace

int main(int argc, char **argv) {
    std::string dir = ".", file = "config.yaml", delay_listen;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // A flag given as the last argument, with no value after it, falls through to `usage`.
        if ((a == "-d" || a == "-f" || a == "--delay-listen") && i + 1 < argc) {
            std::string v = argv[++i];
            (a == "-d" ? dir : a == "-f" ? file : delay_listen) = v;
        } else if (a == "-h" || a == "--help") {
            return usage(), 0;
        } else {
            return usage();
        }
    }
    // Block the stop signals in every thread; this one waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    core::CoreOptions o;
    o.work_dir = std::filesystem::absolute(dir);
    o.config_file = file;
    o.log_file = "clash.log";
    core::CoreService service(o);
    service.log().set_echo(true);
    std::unique_ptr<core::CoreService> delay;
    try {
        service.start(core::Controller::make);
        if (!delay_listen.empty()) {
            // The delay service copies the main options but keeps its own log, opens no inbounds,
            // and serves its API on the given address.
            core::CoreOptions d = o;
            d.log_file = "clash-delay.log";
            d.inbounds = false;
            d.api_listen = delay_listen;
            delay = std::make_unique<core::CoreService>(d);
            delay->start(core::DelayApi::make);
        }
    } catch (const std::exception &e) {
        std::cerr << "clash-core: " << e.what() << "\n";
        return 1;
    }
    // One line per listener, then the API ports, flushed before blocking, so a parent process can
    // read them.
    for (auto [kind, port] : service.listening())
        std::cout << (kind == core::Listener::Kind::Mixed  ? "mixed"
                      : kind == core::Listener::Kind::Http ? "http"
                                                           : "socks")
                  << " " << port << "\n";
    std::cout << "controller " << service.api_port() << "\n";
    if (delay)
        std::cout << "delay " << delay->api_port() << "\n";
    std::cout << std::flush;
    int sig = 0;
    sigwait(&signals, &sig);
    // The delay service stops before the main one.
    if (delay)
        delay->stop();
    service.stop();
    return 0;
}

/*
 * Uses a self-pipe: the signal handler writes the signal number as one byte to a non-blocking
 * pipe. A QSocketNotifier on the read end turns each byte into a received() signal and a
 * QCoreApplication::quit() on the event loop. The pipe is process-global, so a second instance
 * finds it already open, stays inactive and only warns.
 */
#include "host/src/quit_signal_handler.h"

#include <QCoreApplication>
#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int number) {
    // Only async-signal-safe work happens here: one write, with errno saved and restored so the
    // interrupted code sees its own value. If the pipe is full, the byte is dropped.
    const unsigned char byte = static_cast<unsigned char>(number);
    const int saved = errno;
    [[maybe_unused]] ssize_t written = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignalHandler::QuitSignalHandler(QObject *parent) : QObject(parent) {
    if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "signals will end the process without turning the system proxy off";
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignalHandler::onReadable);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : kSignals) {
        sigaction(number, &action, nullptr);
    }
}

QuitSignalHandler::~QuitSignalHandler() {
    if (m_notifier == nullptr) {
        return;
    }
    for (int number : kSignals) {
        std::signal(number, SIG_DFL);
    }
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignalHandler::onReadable() {
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop drains every pending byte and stops when read
    // returns -1 on an empty pipe.
    while (::read(g_pipe[0], &byte, 1) == 1) {
        qInfo().noquote() << "signal" << int(byte) << "received: quitting";
        emit received(byte);
        QCoreApplication::quit();
    }
}

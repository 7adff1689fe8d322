/*
 * Moves signal handling onto the event loop through one non-blocking pipe and one table of
 * handlers. Installing stores the handler first and redirects the signal after, so a signal that
 * arrives at once finds its entry. Stopping works the other way: dispositions are reset first,
 * then the pipe is emptied.
 */
#include "platform/mainloop/SignalRelay.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <map>

namespace platform {
namespace {
int pipeEnds[2] = {-1, -1};
std::map<int, std::function<void()>>& handlers() {
    static std::map<int, std::function<void()>> table;
    return table;
}

void onSignal(int signal) {
    // write may change errno, which the interrupted code may still be about to read.
    int saved = errno;
    unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

void ensurePipe() {
    // One pipe and one notifier serve every signal, so later installs stop here.
    if (pipeEnds[0] >= 0) return;
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        unsigned char byte = 0;
        while (::read(pipeEnds[0], &byte, 1) == 1) {
            auto it = handlers().find(byte);
            // An empty handler is skipped, since calling it would throw.
            if (it != handlers().end() && it->second) it->second();
        }
    });
}
}  // namespace

namespace {
bool endsTheProcess(int signal) {
    return signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGQUIT;
}
}  // namespace

void SignalRelay::stopRelaying() {
    for (const auto& [signal, handler] : handlers()) {
        struct sigaction action {};
        action.sa_handler = endsTheProcess(signal) ? SIG_DFL : SIG_IGN;
        sigemptyset(&action.sa_mask);
        ::sigaction(signal, &action, nullptr);
    }
    if (pipeEnds[0] < 0) return;
    unsigned char byte = 0;
    // The dispositions are already reset, so a leftover SIGTERM byte raised here meets SIG_DFL,
    // while bytes of other signals are read and dropped.
    while (::read(pipeEnds[0], &byte, 1) == 1)
        if (endsTheProcess(byte) && handlers().count(byte)) ::raise(byte);
}

void SignalRelay::install(int signal, std::function<void()> handler) {
    ensurePipe();
    handlers()[signal] = std::move(handler);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace platform

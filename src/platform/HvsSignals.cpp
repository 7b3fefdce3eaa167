/*
 * Turns the first termination signal into an ordinary close run by the event loop. The handler
 * records the signal, starts an alarm and writes a byte to a pipe, whose notifier calls the
 * owner's function outside signal context. If the close drags on, the alarm or a late repeat
 * restores the default action and raises the signal again.
 */
#include "HvsSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
// Lock-free atomics only: they are safe in a handler that may run on any thread.
std::atomic<int> firstSignal{0};
std::atomic<long long> firstAtMs{0};   // monotonic; 0 until the first handler has stored it

long long MonotonicMs()
{
    struct timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000 + 1;   // never 0
}

// A signal is blocked while its own handler runs, so without the unblock the raise would only
// leave it pending. As a fallback SIGTERM, 15, exits with 143.
[[noreturn]] void EndWith(int sig)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::_exit(128 + sig);   // a signal this thread still blocks
}

void OnSignal(int sig)
{
    // Only async-signal-safe calls here; the event loop does the rest.
    const int savedErrno = errno;
    int none = 0;
    if (firstSignal.compare_exchange_strong(none, sig)) {
        firstAtMs = MonotonicMs();
        ::alarm(TerminationSignals::CloseBoundSeconds);
        const char c = char(sig);
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &c, 1);
    } else if (sig != SIGHUP) {
        // Zero means another thread has claimed the first signal but not stored its time yet. With
        // the first at 5000, a repeat at 6500 is ignored and one at 7000 ends the program.
        const long long first = firstAtMs;
        if (first != 0 && MonotonicMs() - first >= TerminationSignals::ForceAfterMs)
            EndWith(sig);
    }
    errno = savedErrno;
}

void OnCloseBound(int)
{
    const int sig = firstSignal;
    EndWith(sig != 0 ? sig : SIGTERM);
}

}   // namespace

bool ClosingOnSignal() { return firstSignal != 0; }

void CloseOnTerminationSignals(std::function<void()> onSignal)
{
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [onSignal = std::move(onSignal)] {
        char c;
        // The pipe is non-blocking, so this ends when it is empty; a byte left behind would fire
        // the notifier again.
        while (::read(pipeFds[0], &c, 1) > 0) {
        }
        if (onSignal)
            onSignal();
    });
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&action.sa_mask, sig);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &action, nullptr);
    struct sigaction bound {};
    bound.sa_handler = OnCloseBound;
    sigemptyset(&bound.sa_mask);
    bound.sa_flags = SA_RESTART;
    ::sigaction(SIGALRM, &bound, nullptr);
}

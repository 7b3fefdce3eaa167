// Termination signals (SIGTERM from a logout or `kill`, SIGINT from a terminal, SIGHUP) end the
// program the way its close box does, so the log and the settings are saved.
#pragma once

#include <functional>

// Calls onSignal from the event loop when the first such signal arrives, and from then on bounds
// the close: it ends at the latest CloseBoundSeconds later, with the first signal's default
// action. A logout sends SIGTERM and SIGHUP together, so while the close runs SIGHUP is ignored,
// and SIGINT or SIGTERM ends the program at once only when it comes ForceAfterMs or more after
// the first (the operator who presses Ctrl+C again at a close that hangs).
void CloseOnTerminationSignals(std::function<void()> onSignal);

// True once a termination signal has started the close: nobody is there to answer a question.
bool ClosingOnSignal();

namespace TerminationSignals {
constexpr long long ForceAfterMs = 2000;
constexpr unsigned CloseBoundSeconds = 10;
}   // namespace TerminationSignals

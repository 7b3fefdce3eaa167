// Termination signals (SIGTERM from a logout or `kill`, SIGINT from a terminal, SIGHUP) end the
// program the way its close box does, so the log and the settings are saved.
#pragma once

#include <functional>

// Calls onSignal from the event loop when the first such signal arrives; a second one ends the
// program at once with the signal's default action (a close that hangs must still be stoppable).
void CloseOnTerminationSignals(std::function<void()> onSignal);

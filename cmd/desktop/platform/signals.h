// Interrupt and terminate requests from outside: Ctrl+C and SIGTERM on POSIX; console control
// events (Ctrl+C, Ctrl+Break, console close, log-off, shutdown) on Windows.
#pragma once

namespace orvane::platform {

// Call on the entry thread before any other thread exists, so every thread shares the setup
// (on POSIX the two signals are blocked in all threads and taken by waitForStopSignal).
// Also connects a windowed program to its parent's console where that applies, so its log lines
// and Ctrl+C reach the user who started it from a console.
void prepareStopSignals();

// Blocks until an interrupt or terminate request arrives.
void waitForStopSignal();

}  // namespace orvane::platform

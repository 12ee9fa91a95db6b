// Crash report: a fatal signal (bad access, illegal instruction, arithmetic
// fault, abort) prints "Fatal error: unhandled exception" and a backtrace
// on the console, then ends the program by the signal's default action.
// The handler runs on a stack of its own, so that a stack overflow is
// reported too. Nothing is printed while a debugger is attached.
#pragma once

// Installs the handlers; call once at start-up. Calling again is harmless.
void install_crash_report();

// True when a tracer (a debugger) is attached to this process.
// Safe to call from a signal handler.
bool debugger_attached();

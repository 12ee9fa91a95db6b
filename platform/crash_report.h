// Crash report: a fatal signal (bad access, illegal instruction, arithmetic
// fault, abort) prints "Fatal error: unhandled exception" and a backtrace
// on the console, then ends the program by the signal's default action.
// The handler runs on a stack of its own for the thread that installs it
// (the main thread), so that a stack overflow there is reported too; other
// threads are reported from their own stacks. Nothing is printed while a
// debugger is attached.
#pragma once

// Installs the handlers; call once at start-up. Calling again is harmless.
void install_crash_report();

// True when a tracer (a debugger) is attached to this process.
// Safe to call from a signal handler.
bool debugger_attached();

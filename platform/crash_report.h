// Crash report: a fatal signal (bad access, illegal instruction, arithmetic
// fault, abort) prints "Fatal error: unhandled exception" and a backtrace
// on the console, then ends the program by the signal's default action.
// The handler runs on a stack of its own for the thread that installs it
// (the main thread), so that a stack overflow there is reported too; other
// threads are reported from their own stacks. Nothing is printed while a
// debugger is attached.
//
// A dump can follow the report, as set_crash_dump chooses: a small dump is
// a file written by the handler itself with async-signal-safe calls only
// (the signal and faulting address, the faulting thread's registers, the
// backtrace, the stack bytes from its stack pointer and /proc/self/maps);
// a full dump is the kernel's core file, allowed by raising RLIMIT_CORE.
// No dialog is shown in the crashed process. Nothing is written while a
// debugger is attached.
#pragma once

// Installs the handlers; call once at start-up. Calling again is harmless.
void install_crash_report();

// True when a tracer (a debugger) is attached to this process.
// Safe to call from a signal handler.
bool debugger_attached();

enum class crash_dump_kind { none = 0, small = 1, full = 2 };
// Chooses the dump that follows a crash report. Small dumps are written
// into folder (the current directory when null or empty) as
// "qel.<pid>-<seconds>.dump"; the name is made once the crash happens.
void set_crash_dump(crash_dump_kind kind, const char* folder);

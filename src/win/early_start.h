// Start-up work that needs neither the window nor the settings, run on a
// thread of its own while the main thread makes the application object
// and the main window: the font configuration is read, the system's GL
// driver code is loaded (so that the first context finds it in memory),
// and the controller subsystem starts.
#pragma once

// Starts the work; once per process, before the application object.
void begin_early_start();
// Waits until the work is done. Called before the first call into SDL (the
// subsystem starts are not safe beside each other) and before the program
// ends; harmless when nothing was begun.
void finish_early_start();

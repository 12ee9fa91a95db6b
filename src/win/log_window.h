// The log window: the logging store's filtered lines, live, with one check
// box per channel, a follow toggle and File > Save. It lives on the main
// thread; closing it closes only the window.
#pragma once

class QWidget;
class log_dialog;

// Opens the window (owned by parent, or top-level without one) and
// registers it with the host; null when one is already open.
log_dialog* open_log_dialog(QWidget* parent);
// The open window, or null.
log_dialog* current_log_dialog();

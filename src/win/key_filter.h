// The Qt side of the keyboard: an event filter that keeps a keyboard's
// live state from key events, through the scan-code table of
// src/win/key_codes.h. Auto-repeated events are skipped (a held key stays
// down); the window losing the focus releases every key.
//
// Install it on the main window, and on the video window inside it when
// that takes the focus, or on the application to see every window's keys.
#pragma once

#include <QObject>

class host_keyboard;

class key_filter : public QObject {
public:
    explicit key_filter(host_keyboard& keyboard, QObject* parent = nullptr)
        : QObject(parent), keyboard(keyboard) {}

    // Starts filtering the target's events (more than one target may be
    // watched).
    void watch(QObject* target) { target->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    host_keyboard& keyboard;
};

// A filter for the program's keyboard, owned by the target and watching it.
key_filter* install_key_filter(QObject* target);

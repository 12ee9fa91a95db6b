/*
 * Turns a Qt target's key presses and releases into scan codes for a host_keyboard, and releases
 * all its keys when the window or application is deactivated.
 */
#include "src/win/key_filter.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include "src/win/key_codes.h"
#include "src/win/keyboard.h"

bool key_filter::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->isAutoRepeat())
            break;
        // 0 means the key has no scan code; skipping it keeps such keys from sharing entry 0.
        if (u8 code = dik_from_native(key->nativeScanCode())) {
            if (event->type() == QEvent::KeyPress)
                keyboard.press(code);
            else
                keyboard.release(code);
        }
        break;
    }
    case QEvent::FocusOut:
        // Focus moving between widgets of the window keeps the keys.
        if (static_cast<QFocusEvent*>(event)->reason() == Qt::ActiveWindowFocusReason)
            keyboard.release_all();
        break;
    case QEvent::WindowDeactivate:
    case QEvent::ApplicationDeactivate:
        keyboard.release_all();
        break;
    default:
        break;
    }
    // The base filter returns false, so the target still receives the events recorded here.
    return QObject::eventFilter(watched, event);
}

key_filter* install_key_filter(QObject* target) {
    auto* filter = new key_filter(the_keyboard(), target);
    filter->watch(target);
    return filter;
}

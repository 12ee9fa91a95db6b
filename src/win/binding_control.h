// The control that edits one binding of a pad input or hotkey: it shows
// the bound joystick input and key ("Joy3/SPACE"), takes the next key
// pressed while it has the focus, watches its slot's joystick for a
// button, hat direction or axis movement meanwhile, and clears bindings
// from its context menu. Each change the user makes calls changed() and
// moves the focus to the next control.
//
// The joysticks are polled by the control's own timer: it runs only while
// no frames do (the configuration sheet is modal).
#pragma once

#include <QFrame>
#include <functional>
#include <vector>

#include "platform/types.h"
#include "src/pad.h"

class QCheckBox;
class QMenu;
class QTimer;
class host_joysticks;

class binding_control : public QFrame {
public:
    enum : int { joystick_mode = 1, keyboard_mode = 2, both_modes = 3 };

    explicit binding_control(QWidget* parent, host_joysticks* joysticks);
    ~binding_control() override;

    // The joystick part. A binding the slot's joystick cannot produce (a
    // button or axis it lacks, an unknown hat code or type) is unbound.
    void set_joystick(s32 type, s32 code);
    // Type and code into the binding; with a reverse box linked a whole
    // axis is reversed (type 4) when the box is checked, else type 3.
    void read_joystick(pad_binding* binding) const;
    void set_key(s32 scan_code);
    s32 key() const { return key_; }
    void set_slot(s32 slot);
    s32 slot() const { return slot_; }
    // Stick inputs bind whole axes only; reverse is their check box.
    void set_axis_only(bool axis_only, QCheckBox* reverse);
    void set_mode(int mode);
    void set_reserved_keys(std::vector<s32> keys) { reserved_ = std::move(keys); }
    void clear(bool key, bool joystick);

    // What the control shows.
    QString text() const;
    // One tick of the joystick watch (the timer's every 50 ms).
    void tick();
    // The context menu (its actions are named clear, clear_key and
    // clear_joystick); the caller owns it.
    QMenu* make_menu();

    std::function<void()> changed;

protected:
    bool event(QEvent* e) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;

private:
    struct axis_watch {
        bool moving = false;
        bool sampled = false;
        float start = 0;
        float extreme = 0;
        int direction = 0;
    };

    bool valid_joystick(s32 type, s32 code) const;
    void bound();  // a capture or key: tell the parent, move on
    void watch_axes(bool on);

    host_joysticks* joysticks_;
    QTimer* timer_;
    s32 slot_ = 0;
    s32 code_ = -1;
    s32 key_ = -1;
    s32 type_ = 0;
    int mode_ = both_modes;
    bool axis_only_ = false;
    bool first_tick_ = true;
    bool focused_ = false;
    bool was_acquired_ = false;
    bool was_background_ = false;
    QCheckBox* reverse_ = nullptr;
    std::vector<s32> reserved_;
    std::vector<axis_watch> axes_;
};

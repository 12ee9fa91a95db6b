/*
 * Captures a joystick input or a key for one binding while the control has the focus. Gaining the
 * focus starts the axis watch; from then on the timer's tick() looks for joystick input and
 * keyPressEvent() takes keys. Both end in bound(), which reports the change and passes the focus
 * on, and losing the focus puts the joysticks back as they were. An unbound part is held as code
 * -1, and mode_ is a bit mask that decides which parts are shown and captured.
 */
#include "src/win/binding_control.h"

#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "src/host_input.h"
#include "src/win/joystick.h"
#include "src/win/key_codes.h"
#include "src/win/key_names.h"

namespace {

// Runs parallel to hat_names: the index found here picks the name there, so both must keep one
// order.
constexpr s32 hat_codes[4] = {joystick_hat_up, joystick_hat_down, joystick_hat_left, joystick_hat_right};
const char* const hat_names[4] = {"JoyUp", "JoyDown", "JoyLeft", "JoyRight"};
// Used twice by tick(): an axis farther than this from its start is moving, and one back within it
// has returned.
constexpr float axis_start_distance = 0.1f;
constexpr float axis_half = 0.5f;

int hat_index(s32 code) {
    for (int i = 0; i < 4; ++i)
        if (hat_codes[i] == code)
            return i;
    return -1;
}

}  // namespace

// The timer runs from construction on, focused or not; tick() itself returns early when there is
// nothing to watch.
binding_control::binding_control(QWidget* parent, host_joysticks* joysticks)
    : QFrame(parent), joysticks_(joysticks), timer_(new QTimer(this)) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumSize(110, 22);
    QObject::connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start(50);
}

binding_control::~binding_control() {
    // Destroyed while focused, the control gets no focusOutEvent() of its own any more, so the
    // joystick state is put back here.
    if (focused_)
        watch_axes(false);
}

// The range test relies on the input types being consecutive, from input_button up to
// input_axis_inverted.
bool binding_control::valid_joystick(s32 type, s32 code) const {
    if (type < input_button || type > input_axis_inverted || code == -1)
        return false;
    // Without an open device in the slot the binding can only be judged
    // against what any device could have.
    bool known = joysticks_ && (joysticks_->button_count(u32(slot_)) || joysticks_->axis_count(u32(slot_)));
    if (type == input_button) {
        // Hat codes lie outside the button count, so they are accepted before it is checked,
        // whatever device is present.
        if (hat_index(code) >= 0)
            return true;
        // With a known device of 10 buttons, codes 0 to 9 pass and 10 does not.
        u32 buttons = known ? joysticks_->button_count(u32(slot_)) : host_joysticks::max_buttons;
        return code >= 0 && u32(code) < buttons;
    }
    u32 axes = known ? joysticks_->axis_count(u32(slot_)) : host_joysticks::max_axes;
    return code >= 0 && u32(code) < axes;
}

void binding_control::set_joystick(s32 type, s32 code) {
    if (valid_joystick(type, code)) {
        type_ = type;
        code_ = code;
    } else {
        type_ = input_button;
        code_ = -1;
    }
    // Keeps the linked box in step with the stored type; an unbound result unchecks it.
    if (reverse_)
        reverse_->setChecked(type_ == input_axis_inverted);
    update();
}

// For a whole axis the check box overrides type_, which is not updated when the user toggles the
// box. Half axes and buttons pass through unchanged.
void binding_control::read_joystick(pad_binding* binding) const {
    s32 type = type_;
    if (reverse_ && (type == input_axis || type == input_axis_inverted))
        type = reverse_->isChecked() ? input_axis_inverted : input_axis;
    binding->type = type;
    binding->joystick_code = code_;
}

void binding_control::set_key(s32 scan_code) {
    key_ = scan_code;
    update();
}

void binding_control::set_slot(s32 slot) {
    slot_ = slot;
    // Judges the present binding against the new slot's device. Button 12 is dropped on moving to
    // a device with 8 buttons, and moving back does not restore it.
    set_joystick(type_, code_);
}

void binding_control::set_axis_only(bool axis_only, QCheckBox* reverse) {
    axis_only_ = axis_only;
    reverse_ = reverse;
    if (reverse_)
        reverse_->setChecked(type_ == input_axis_inverted);
    update();
}

void binding_control::set_mode(int mode) {
    mode_ = mode;
    update();
}

// Does not call changed(): callers that act for the user do so themselves.
void binding_control::clear(bool key, bool joystick) {
    if (key)
        key_ = -1;
    if (joystick) {
        code_ = -1;
        type_ = input_button;
    }
    update();
}

QString binding_control::text() const {
    QString joystick = QStringLiteral("-");
    if (code_ != -1) {
        switch (type_) {
        case input_button:
            joystick = hat_index(code_) >= 0 ? QString::fromLatin1(hat_names[hat_index(code_)])
                                             : QStringLiteral("Joy%1").arg(code_);
            break;
        case input_axis_positive: joystick = QStringLiteral("Axis%1 +ve").arg(code_); break;
        case input_axis_negative: joystick = QStringLiteral("Axis%1 -ve").arg(code_); break;
        // Both whole-axis types land here, so a reversed axis reads the same as a plain one.
        default: joystick = QStringLiteral("Axis%1").arg(code_); break;
        }
    }
    QString key = QStringLiteral("-");
    if (key_ != -1) {
        const char* name = key_name(key_);
        key = name ? QString::fromLatin1(name) : QStringLiteral("unknown");
    }
    switch (mode_) {
    case joystick_mode: return joystick;
    case keyboard_mode: return key;
    default: return joystick + '/' + key;
    }
}

void binding_control::paintEvent(QPaintEvent* e) {
    {
        // The inner block ends this painter before QFrame paints, as a widget can have one active
        // painter at a time.
        QPainter painter(this);
        painter.fillRect(contentsRect(), focused_ ? Qt::black : Qt::white);
        painter.setPen(focused_ ? Qt::white : Qt::black);
        painter.drawText(contentsRect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
    QFrame::paintEvent(e);  // the sunken edge
}

// Calls come in pairs: switching on saves the acquired and background states that switching off
// restores. axes_ is emptied either way, so no old rest position survives a change of focus.
void binding_control::watch_axes(bool on) {
    axes_.clear();
    if (!joysticks_ || !(mode_ & joystick_mode))
        return;
    if (on) {
        was_acquired_ = joysticks_->is_acquired();
        was_background_ = joysticks_->background();
        joysticks_->set_background(true);
        joysticks_->acquire_all();
        // Two reads fill both halves of the state, so that what is held
        // already counts as neither a press nor a movement.
        joysticks_->poll(nullptr);
        joysticks_->poll(nullptr);
        // New entries are unsampled, so the next tick() takes each axis's present value as its
        // start.
        axes_.resize(joysticks_->axis_count(u32(slot_)));
    } else {
        // Releases the joysticks only if they were not acquired before the focus came.
        if (!was_acquired_)
            joysticks_->unacquire_all();
        joysticks_->set_background(was_background_);
    }
}

void binding_control::focusInEvent(QFocusEvent* e) {
    focused_ = true;
    update();
    watch_axes(true);
    QFrame::focusInEvent(e);
}

void binding_control::focusOutEvent(QFocusEvent* e) {
    focused_ = false;
    update();
    watch_axes(false);
    QFrame::focusOutEvent(e);
}

// Calls the base class by name because this class's own focusNextPrevChild() refuses to move.
// Losing the focus runs focusOutEvent(), which empties axes_, so callers must not touch its
// entries afterwards.
void binding_control::bound() {
    update();
    if (changed)
        changed();
    QFrame::focusNextPrevChild(true);
}

// Every key is the control's while it has the focus: shortcuts, Tab and
// the dialog's Escape and Return included.
bool binding_control::event(QEvent* e) {
    // Accepting the override makes Qt deliver the key as an ordinary press instead of triggering a
    // shortcut.
    if (e->type() == QEvent::ShortcutOverride) {
        e->accept();
        return true;
    }
    return QFrame::event(e);
}

// Returning false makes Qt hand Tab and Backtab to keyPressEvent() rather than change the focus.
bool binding_control::focusNextPrevChild(bool) { return false; }

void binding_control::keyPressEvent(QKeyEvent* e) {
    // Accepted even when ignored below, so the key does not travel up to the dialog.
    e->accept();
    // Repeats are dropped because a key still held when the focus moves on would otherwise bind in
    // the next control too.
    if (!(mode_ & keyboard_mode) || e->isAutoRepeat())
        return;
    s32 code = dik_from_native(e->nativeScanCode());
    // A reserved key is swallowed: the binding and the focus stay as they are.
    if (std::find(reserved_.begin(), reserved_.end(), code) != reserved_.end())
        return;
    if (key_name(code))
        key_ = code;
    bound();
}

void binding_control::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton)
        setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(e);
}

QMenu* binding_control::make_menu() {
    auto* menu = new QMenu(this);
    struct item {
        const char* name;
        const char* text;
        bool key, joystick;
    };
    static constexpr item items[] = {
        {"clear", "Clear", true, true},
        {"clear_key", "Clear key", true, false},
        {"clear_joystick", "Clear joystick", false, true},
    };
    for (const item& i : items) {
        QAction* action = menu->addAction(QString::fromLatin1(i.text));
        action->setObjectName(QString::fromLatin1(i.name));
        bool key = i.key, joystick = i.joystick;
        // Goes to changed() directly rather than through bound(), so clearing does not advance the
        // focus.
        QObject::connect(action, &QAction::triggered, this, [this, key, joystick] {
            clear(key, joystick);
            if (changed)
                changed();
        });
    }
    return menu;
}

void binding_control::contextMenuEvent(QContextMenuEvent* e) {
    QMenu* menu = make_menu();
    menu->exec(e->globalPos());
    delete menu;
}

void binding_control::tick() {
    if (first_tick_) {
        first_tick_ = false;
        update();
    }
    if (!focused_ || !(mode_ & joystick_mode) || !joysticks_)
        return;
    host_joysticks& j = *joysticks_;
    // One poll per tick: buttons, hats and axes below are judged from the same reading, and the
    // first match in that order wins.
    j.poll(nullptr);
    u32 slot = u32(slot_);
    auto capture = [this](s32 type, s32 code) {
        type_ = type;
        code_ = code;
        bound();
    };
    for (u32 b = 0; b < j.button_count(slot); ++b)
        if (j.button_pressed(slot_, s32(b)))
            return capture(input_button, s32(b));
    for (s32 code : hat_codes)
        if (j.button_pressed(slot_, code))
            return capture(input_button, code);
    // axes_ was sized when the focus came; the smaller count keeps the index within it if the
    // device's count has changed.
    u32 axes = std::min<u32>(u32(axes_.size()), j.axis_count(slot));
    for (u32 a = 0; a < axes; ++a) {
        axis_watch& w = axes_[a];
        float v = j.axis(slot_, s32(a));
        // The first value is the rest position, which need not be 0: a trigger may rest at -1.
        if (!w.sampled) {
            w.sampled = true;
            w.start = v;
            continue;
        }
        // An axis binds on its way back, not on its way out. From start 0, a value of 0.6 sets
        // moving with direction 1, 0.9 raises extreme to 0.9, and 0.05 counts as returned, giving
        // the positive half.
        if (!w.moving) {
            if (std::fabs(v - w.start) > axis_start_distance) {
                w.moving = true;
                w.direction = v > w.start ? 1 : -1;
                w.extreme = v;
            }
            continue;
        }
        w.extreme = w.direction > 0 ? std::max(w.extreme, v) : std::min(w.extreme, v);
        if (std::fabs(v - w.start) > axis_start_distance)
            continue;
        w.moving = false;
        // Any movement beyond the start distance is enough here, without reaching half way. The
        // reverse box is applied later, in read_joystick().
        if (axis_only_)
            return capture(input_axis, s32(a));
        // Compares the peak itself, not its distance from start. A peak of 0.3 from rest at 0
        // binds nothing, and the axis is watched again from the same start.
        if (w.extreme > axis_half)
            return capture(input_axis_positive, s32(a));
        if (w.extreme < -axis_half)
            return capture(input_axis_negative, s32(a));
    }
}

// The Controllers page of the configuration sheet: per console port the
// joystick device, the pad type, rumble, and the twenty input bindings,
// each beside a small drawing of its part of the pad.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QTimer>
#include <array>
#include <cmath>

#include "src/machine.h"
#include "src/pad.h"
#include "src/scan_codes.h"
#include "src/settings.h"
#include "src/win/binding_control.h"
#include "src/win/config_sheet.h"
#include "src/win/joystick.h"
#include "src/win/language.h"

namespace {

// Edits the pad setup of two console ports through one set of widgets. load copies the settings
// and the connector state into arrays indexed by port, load_controls shows the entry that port_
// selects, and store_controls reads the widgets back before another port is shown or the page is
// stored. Edits stay in those copies until store, except the joystick device, which switches at
// once and which cancel puts back. While the lists are refilled loading_ is up, so their handlers
// do not read half-filled widgets. A timer advances a tick count that the pad pictures read when
// they repaint.
bool is_stick(u32 input) { return input >= pad_lstick_x; }

// The drawing of one pad input: grey, and while its binding control has
// the focus highlighted (blinking for most parts); a stick's knob swings
// along its axis.
class pad_picture final : public QWidget {
public:
    // control and ticks are borrowed and read again at each repaint, so both have to outlive the
    // last one. The page passes the address of its own ticks_, which keeps all blinking pictures
    // in step.
    pad_picture(QWidget* parent, u32 input, const QWidget* control, const u32* ticks)
        : QWidget(parent), input_(input), control_(control), ticks_(ticks) {
        setFixedSize(44, 26);
        setObjectName(QStringLiteral("picture_") + QString::fromLatin1(pad_input_keys[input]));
    }

    // The colour the part is drawn in now.
    QColor colour() const {
        if (!control_->hasFocus() || is_stick(input_))
            return QColor(120, 120, 120);
        // L3 and R3 have no second highlight: they stay lit.
        bool second = (*ticks_ & 8) && input_ != pad_l3 && input_ != pad_r3;
        // Bit 3 of the count flips every 8 ticks. With the page's 50 ms timer that is 400 ms red
        // for ticks 0 to 7, then 400 ms yellow for ticks 8 to 15.
        return second ? QColor(255, 220, 60) : QColor(230, 60, 40);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor c = colour();
        QPointF mid(width() / 2.0, height() / 2.0);
        p.setPen(QPen(c, 2));
        switch (input_) {
        case pad_up: case pad_right: case pad_down: case pad_left: {
            static const int turns[] = {0, 0, 0, 1, 2, 3};  // Up, Right, Down, Left from index 2
            p.translate(mid);
            // The arrow is drawn pointing up around the origin, which translate has moved to the
            // middle of the widget, so it turns in place. Positive angles turn clockwise: pad_down
            // at index 4 has 2 turns, which makes 180 degrees.
            p.rotate(90.0 * turns[input_]);
            QPolygonF arrow({{0, -10}, {8, 2}, {3, 2}, {3, 10}, {-3, 10}, {-3, 2}, {-8, 2}});
            p.setBrush(c);
            p.drawPolygon(arrow);
            break;
        }
        case pad_triangle:
            p.drawPolygon(QPolygonF({{mid.x(), mid.y() - 9}, {mid.x() + 9, mid.y() + 7}, {mid.x() - 9, mid.y() + 7}}));
            break;
        case pad_circle: p.drawEllipse(mid, 9, 9); break;
        case pad_cross:
            p.drawLine(mid + QPointF(-8, -8), mid + QPointF(8, 8));
            p.drawLine(mid + QPointF(-8, 8), mid + QPointF(8, -8));
            break;
        case pad_square: p.drawRect(QRectF(mid.x() - 8, mid.y() - 8, 16, 16)); break;
        case pad_lstick_x: case pad_lstick_y: case pad_rstick_x: case pad_rstick_y: {
            p.drawEllipse(mid, 11, 11);
            // One swing takes 16 ticks, or 0.8 seconds: tick 4 gives 7 pixels one way, tick 12
            // gives 7 the other way. With the knob's radius of 4 it just reaches the ring of
            // radius 11.
            double swing = 7 * std::sin(double(*ticks_ % 16) / 16 * 2 * 3.14159265358979);
            bool across = input_ == pad_lstick_x || input_ == pad_rstick_x;
            p.setBrush(c);
            p.drawEllipse(mid + (across ? QPointF(swing, 0) : QPointF(0, swing)), 4, 4);
            break;
        }
        default: {
            // Shoulder buttons, the stick presses, Select and Start: the
            // part with the marking the pad carries.
            static const char* const marks[] = {"SELECT", "START", "", "", "", "", "L2", "R2", "L1", "R1",
                                                "", "", "", "", "L3", "R3"};
            QRectF body = rect().adjusted(2, 4, -2, -4);
            p.drawRoundedRect(body, 6, 6);
            QFont f = font();
            f.setPixelSize(input_ <= pad_start ? 8 : 11);
            f.setBold(true);
            p.setFont(f);
            p.drawText(body, Qt::AlignCenter, QString::fromLatin1(marks[input_]));
            break;
        }
        }
    }

private:
    u32 input_;
    const QWidget* control_;
    const u32* ticks_;
};

// Only the port in port_ is on the widgets; the other one lives in the arrays alone. Code that
// moves port_ has to call store_controls before and load_controls after, or the edits of the old
// port are lost or land in the new one.
class controllers_page final : public config_page {
public:
    explicit controllers_page(const config_services& services) : joysticks_(services.joysticks) {
        setObjectName(QStringLiteral("controllers_page"));
        auto* layout = new QVBoxLayout(this);
        auto* top = new QGridLayout;
        ports_[0] = new QRadioButton(text_of("CONTROLLERS_PORT_1"), this);
        ports_[1] = new QRadioButton(text_of("CONTROLLERS_PORT_2"), this);
        ports_[0]->setObjectName(QStringLiteral("port_1"));
        ports_[1]->setObjectName(QStringLiteral("port_2"));
        top->addWidget(ports_[0], 0, 2);
        top->addWidget(ports_[1], 1, 2);
        devices_ = add_choice(top, 0, "CONTROLLERS_DEVICE", "device_list");
        types_ = add_choice(top, 1, "CONTROLLERS_TYPE", "type_list");
        rumble_box_ = new QCheckBox(text_of("CONTROLLERS_RUMBLE"), this);
        rumble_box_->setObjectName(QStringLiteral("rumble"));
        top->addWidget(rumble_box_, 2, 1);
        top->setColumnStretch(1, 1);
        layout->addLayout(top);

        auto* sides = new QHBoxLayout;
        // Together the two lists have to name every input below pad_input_total, since
        // load_bindings and store_controls dereference controls_[i] for each of them.
        static const u32 left[] = {pad_up, pad_right, pad_down, pad_left, pad_l1, pad_l2,
                                   pad_select, pad_l3, pad_lstick_x, pad_lstick_y};
        static const u32 right[] = {pad_triangle, pad_circle, pad_cross, pad_square, pad_r1, pad_r2,
                                    pad_start, pad_r3, pad_rstick_x, pad_rstick_y};
        sides->addWidget(add_side("CONTROLLERS_LEFT", left));
        sides->addWidget(add_side("CONTROLLERS_RIGHT", right));
        layout->addLayout(sides);

        for (int port = 0; port < 2; ++port)
            QObject::connect(ports_[size_t(port)], &QRadioButton::toggled, this, [this, port](bool on) {
                // toggled fires for the button going off as well as for the one going on, and only
                // the latter counts. store_controls files the widgets under port_, so it has to
                // run before port_ moves.
                if (!on || loading_ || port == port_)
                    return;
                store_controls();
                port_ = port;
                load_controls();
            });
        for (QComboBox* list : {devices_, types_})
            QObject::connect(list, &QComboBox::currentIndexChanged, this, [this] {
                if (loading_)
                    return;
                // Storing first keeps the bindings being edited, which load_bindings would
                // otherwise overwrite from the arrays. It also selects the new device, so
                // load_bindings asks about force feedback with that device in place.
                store_controls();
                load_bindings();
                notify_changed();
            });
        QObject::connect(rumble_box_, &QCheckBox::toggled, this, [this] { notify_changed(); });

        auto* timer = new QTimer(this);
        QObject::connect(timer, &QTimer::timeout, this, [this] {
            // The count may wrap: 2 to the power of 32 is a multiple of 16, so neither the
            // blinking nor the swing jumps.
            ++ticks_;
            for (pad_picture* p : pictures_)
                p->update();
        });
        timer->start(50);
    }

    const char* title_id() const override { return "CONTROLLERS_TAB"; }

    void load() override {
        bindings_ = settings.bindings;
        for (u32 port = 0; port < 2; ++port) {
            device_[port] = joysticks_ ? joysticks_->current_device(port) : nullptr;
            opened_with_[port] = device_[port];
            // Taken from the connector and not from settings.controller_type, so the page opens
            // with the pad that is plugged in now.
            type_[port] = connector_pad_type(port);
            rumble_[port] = settings.joy_rumble[port];
        }
        load_controls();
    }

    void store() override {
        store_controls();
        settings.bindings = bindings_;
        for (u32 port = 0; port < 2; ++port) {
            settings.joy_rumble[port] = rumble_[port];
            settings.controller_type[port] = type_[port];
            // A pad of the same type keeps running with its state.
            if (type_[port] != connector_pad_type(port))
                set_connector_pad(port, type_[port]);
            // Asked for after a possible set_connector_pad, so the flag lands on the pad that is
            // in the connector now; a null result is skipped.
            if (pad_device* pad = connector_pad(port))
                pad->rumble_enabled = rumble_[port] != 0;
            // Once stored, these are the devices to return to, so a later cancel keeps what was
            // applied.
            opened_with_[port] = device_[port];
        }
    }

    // Only the devices need undoing, because the other edits have not left the page's arrays and
    // widgets.
    void cancel() override {
        if (!joysticks_)
            return;
        for (u32 port = 0; port < 2; ++port)
            if (joysticks_->current_device(port) != opened_with_[port])
                joysticks_->select_device(port, opened_with_[port]);
    }

private:
    // The control is made before its picture, which watches that control's focus. Taking the
    // inputs as a reference to an array of ten makes a list of another length a compile error.
    QGroupBox* add_side(const char* title_id, const u32 (&inputs)[10]) {
        auto* box = new QGroupBox(text_of(title_id), this);
        auto* grid = new QGridLayout(box);
        int row = 0;
        for (u32 input : inputs) {
            auto* control = new binding_control(box, joysticks_);
            control->setObjectName(QStringLiteral("input_") + QString::fromLatin1(pad_input_keys[input]));
            control->changed = [this] { notify_changed(); };
            controls_[input] = control;
            auto* picture = new pad_picture(box, input, control, &ticks_);
            pictures_.push_back(picture);
            grid->addWidget(picture, row, 0);
            grid->addWidget(control, row, 1);
            if (is_stick(input)) {
                auto* reverse = new QCheckBox(text_of("CONTROLLERS_REVERSE"), box);
                reverse->setObjectName(QStringLiteral("reverse_") + QString::fromLatin1(pad_input_keys[input]));
                // clicked fires when the user clicks but not for setChecked, so showing another
                // port's binding in this box does not count as a change.
                QObject::connect(reverse, &QCheckBox::clicked, this, [this] { notify_changed(); });
                reverse_[input - pad_lstick_x] = reverse;
                grid->addWidget(reverse, row, 2);
            }
            ++row;
        }
        return box;
    }

    // The lists and bindings of the port shown.
    void load_controls() {
        // clear, addItem and setCurrentIndex can each signal an index change. With the flag up the
        // handlers return at once; otherwise store_controls would overwrite the arrays from lists
        // that are still being filled.
        loading_ = true;
        ports_[size_t(port_)]->setChecked(true);
        devices_->clear();
        device_list_.clear();
        devices_->addItem(text_of("CONTROLLERS_DEVICE_NONE"));
        int chosen = 0;
        for (const joystick_device* d = joysticks_ ? joysticks_->device_list() : nullptr; d; d = d->next) {
            device_list_.push_back(d);
            devices_->addItem(QString::fromStdString(d->name));
            if (d == device_[size_t(port_)])
                chosen = devices_->count() - 1;
        }
        devices_->setCurrentIndex(chosen);
        types_->clear();
        types_->addItem(text_of("CONTROLLERS_TYPE_NONE"));
        for (u32 i = 0; i < pad_type_count(); ++i) {
            const char* id = pad_type_config_id(i);
            const char16_t* text = id ? lookup_string(id) : nullptr;
            types_->addItem(text ? QString::fromUtf16(text) : QString::fromUtf8(pad_type_description(i)));
        }
        s32 type = type_[size_t(port_)];
        // Item 0 means no pad, so type 2 selects item 3, while -1 and a number past the known
        // types both fall to item 0.
        types_->setCurrentIndex(type >= 0 && u32(type) < pad_type_count() ? type + 1 : 0);
        load_bindings();
        loading_ = false;
    }

    // Runs inside load_controls and also on its own from the list handler, so it puts loading_
    // back to what it was instead of lowering it.
    void load_bindings() {
        bool was_loading = loading_;
        loading_ = true;
        static const std::vector<s32> reserved = {dik_f1, dik_f2, dik_f3, dik_f4, dik_f5, dik_f6,
                                                  dik_f7, dik_f8, dik_f9, dik_f10, dik_escape};
        for (u32 i = 0; i < pad_input_total; ++i) {
            const pad_binding& b = bindings_[size_t(port_)][i];
            binding_control* c = controls_[i];
            c->set_slot(port_);
            c->set_key(b.key);
            c->set_joystick(b.type, b.joystick_code);
            // The box index is worked out for sticks alone; for a lower input the unsigned
            // subtraction would wrap far past the four boxes.
            c->set_axis_only(is_stick(i), is_stick(i) ? reverse_[i - pad_lstick_x] : nullptr);
            c->set_reserved_keys(reserved);
        }
        s32 type = type_[size_t(port_)];
        // type is tested before the cast, because -1 as u32 would be a huge type number. A
        // disabled box keeps its tick, so the choice survives a switch to a pad without rumble.
        rumble_box_->setEnabled(joysticks_ && joysticks_->has_force_feedback(u32(port_)) && type >= 0 &&
                                pad_type_has_rumble(u32(type)));
        rumble_box_->setChecked(rumble_[size_t(port_)] != 0);
        loading_ = was_loading;
    }

    // The reverse of load_controls for the port in port_. Both lists have an extra first item, so
    // item 0 gives a null device or type -1, and item 3 gives device_list_[2] or type 2.
    void store_controls() {
        size_t port = size_t(port_);
        int device = devices_->currentIndex();
        const joystick_device* chosen = device > 0 ? device_list_[size_t(device - 1)] : nullptr;
        // The device changes at once; Cancel gives the old one back.
        if (joysticks_ && chosen != joysticks_->current_device(u32(port)))
            joysticks_->select_device(u32(port), chosen);
        device_[port] = chosen;
        type_[port] = types_->currentIndex() - 1;
        for (u32 i = 0; i < pad_input_total; ++i) {
            pad_binding& b = bindings_[port][i];
            b.key = controls_[i]->key();
            controls_[i]->read_joystick(&b);
            b.slot = port_;
        }
        rumble_[port] = rumble_box_->isChecked() ? 1 : 0;
    }

    host_joysticks* joysticks_;
    std::array<QRadioButton*, 2> ports_{};
    QComboBox* devices_ = nullptr;
    QComboBox* types_ = nullptr;
    QCheckBox* rumble_box_ = nullptr;
    std::array<binding_control*, pad_input_total> controls_{};
    std::array<QCheckBox*, 4> reverse_{};
    std::vector<pad_picture*> pictures_;
    std::vector<const joystick_device*> device_list_;
    u32 ticks_ = 0;

    int port_ = 0;
    std::array<std::array<pad_binding, pad_input_total>, 2> bindings_{};
    std::array<const joystick_device*, 2> device_{};
    std::array<const joystick_device*, 2> opened_with_{};
    std::array<s32, 2> type_{-1, -1};
    std::array<s32, 2> rumble_{};
};

}  // namespace

config_page* make_controllers_page(const config_services& services) { return new controllers_page(services); }

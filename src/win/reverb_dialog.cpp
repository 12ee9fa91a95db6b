/*
 * Lets the user edit the SPU's reverb values live, through pointers straight into the array the
 * SPU hands out. open_reverb_dialog fetches that array and builds the single dialog, whose
 * constructor ties each float to one edit box and one slider. A drag goes through moved, which
 * writes the float and refreshes the text; typing goes through typed, which writes the float and
 * refreshes the slider. Because the dialog holds borrowed pointers, it hooks spu_device::destroyed
 * and deletes itself when that is called.
 */
#include "src/win/reverb_dialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "src/frame.h"
#include "src/machine.h"
#include "src/spu.h"
#include "src/win/main_loop.h"
#include "src/win/main_window.h"

namespace {

// Entries with the same group must stay adjacent: the constructor opens a new box whenever the
// name differs from the previous entry's.
struct parameter_info {
    const char* group;
    const char* label;
    float minimum, maximum;
};

// In the order of the preset's parameters.
constexpr parameter_info parameters[reverb_dialog::parameter_count] = {
    {"Input bandpass", "Pole", -1.0f, 0.5f}, {"Input bandpass", "Gain", 0.0f, 1.0f},
    {"Comb", "L1", 0, 250},                  {"Comb", "L2", 0, 250},
    {"Comb", "L3", 0, 250},                  {"Comb", "L4", 0, 250},
    {"Comb", "R1", 0, 250},                  {"Comb", "R2", 0, 250},
    {"Comb", "R3", 0, 250},                  {"Comb", "R4", 0, 250},
    {"Comb", "Gain", 0.0f, 1.0f},            {"Allpass", "Delay", 0, 250},
    {"Allpass", "Gain", 0.0f, 1.0f},
};

// Becomes null by itself when the dialog is deleted, so closing needs no extra bookkeeping before
// the next open.
QPointer<reverb_dialog> open_dialog;

QString shown(float value) { return QString::asprintf("%0.4f", double(value)); }

}  // namespace

float reverb_dialog::parse_value(const QString& text, float minimum, float maximum) {
    bool ok = false;
    double v = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        v = 0;
    return float(std::clamp(v, double(minimum), double(maximum)));
}

reverb_dialog::reverb_dialog(QWidget* owner, float* params) : QDialog(owner) {
    setObjectName(QStringLiteral("reverb_dialog"));
    setWindowTitle(QStringLiteral("Reverb"));
    setAttribute(Qt::WA_DeleteOnClose);
    keep_machine_running_while_active(this, [this](bool pause) { ask_pause(pause); });
    auto* layout = new QVBoxLayout(this);
    QGroupBox* group = nullptr;
    QGridLayout* grid = nullptr;
    int line = 0;
    for (int i = 0; i < parameter_count; ++i) {
        const parameter_info& info = parameters[i];
        if (!group || group->title() != QLatin1String(info.group)) {
            group = new QGroupBox(QString::fromLatin1(info.group), this);
            grid = new QGridLayout(group);
            layout->addWidget(group);
            line = 0;
        }
        // The handlers below capture this reference; it stays valid because rows_ is a fixed array
        // inside the dialog.
        row& r = rows_[size_t(i)];
        r.value = params + i;
        r.minimum = info.minimum;
        r.maximum = info.maximum;
        r.edit = new QLineEdit(shown(*r.value), group);
        r.edit->setObjectName(QStringLiteral("reverb_edit_%1").arg(i));
        r.edit->setMaximumWidth(90);
        r.slider = new QSlider(Qt::Horizontal, group);
        r.slider->setObjectName(QStringLiteral("reverb_slider_%1").arg(i));
        r.slider->setRange(0, slider_end);
        // Maps the range onto 0 to slider_end: -0.25 in -1 to 0.5 is halfway, 16383 after
        // truncation. A preset value outside the range only pins the slider to an end; the float
        // itself is left as it was.
        double position = double(*r.value - r.minimum) / double(r.maximum - r.minimum) * slider_end;
        r.slider->setValue(int(std::clamp(position, 0.0, double(slider_end))));
        grid->addWidget(new QLabel(QString::fromLatin1(info.label), group), line, 0);
        grid->addWidget(r.edit, line, 1);
        grid->addWidget(r.slider, line, 2);
        ++line;
        // sliderMoved and textEdited report the user's actions, not setValue or setText, so the
        // two handlers don't trigger each other.
        QObject::connect(r.slider, &QSlider::sliderMoved, this, [this, &r](int p) { moved(r, p); });
        QObject::connect(r.edit, &QLineEdit::textEdited, this, [this, &r](const QString& t) { typed(r, t); });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::close);
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    // Deletes at once, since close() would defer the deletion and leave the row pointers in use
    // after the SPU is gone.
    spu_device::destroyed = [](spu_device*) {
        if (open_dialog)
            delete open_dialog.data();
    };
}

// Drops any pause this dialog asked for, and clears the hook so that it doesn't outlive the
// dialog.
reverb_dialog::~reverb_dialog() {
    ask_pause(false);
    spu_device::destroyed = nullptr;
}

void reverb_dialog::moved(row& r, int position) {
    *r.value = r.minimum + (r.maximum - r.minimum) * float(position) / float(slider_end);
    r.edit->setText(shown(*r.value));
}

// The edit box is left alone even when the value was limited, so the text doesn't change under the
// user's typing. parse_value has already limited the value, so the position needs no clamp.
void reverb_dialog::typed(row& r, const QString& text) {
    *r.value = parse_value(text, r.minimum, r.maximum);
    double position = double(*r.value - r.minimum) / double(r.maximum - r.minimum) * slider_end;
    QSignalBlocker quiet(r.slider);
    r.slider->setValue(int(position));
}

void reverb_dialog::ask_pause(bool pause) {
    if (machine_running() && machine.set_paused)
        machine.set_paused(pause, pause_reverb_dialog);
}


// Refusing a second dialog also protects the destroyed hook, which is shared: the first one to
// close would clear it for both.
void open_reverb_dialog(QWidget* owner) {
    if (open_dialog || machine_mode != 0 || !spu)
        return;
    float* params = spu->editable_reverb_params();
    if (!params)
        return;
    open_dialog = new reverb_dialog(owner, params);
    open_dialog->show();
}

reverb_dialog* current_reverb_dialog() { return open_dialog.data(); }

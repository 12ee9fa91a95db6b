// The reverb dialog (Debug > Reverb config): the 13 parameters of the
// reverb preset the SPU selected last, each as an edit box and a slider,
// acting on the running sound at once. Modeless and single; the changes
// are not saved, and Cancel takes none of them back.
#pragma once

#include <QDialog>
#include <array>

class QLineEdit;
class QSlider;

class reverb_dialog : public QDialog {
public:
    static constexpr int slider_end = 32767;
    static constexpr int parameter_count = 13;

    // params: the 13 values, which the dialog changes in place.
    reverb_dialog(QWidget* owner, float* params);
    ~reverb_dialog() override;

    QLineEdit* edit(int index) const { return rows_[size_t(index)].edit; }
    QSlider* slider(int index) const { return rows_[size_t(index)].slider; }

    // A typed text as a parameter value: not a number (or not finite)
    // gives 0; the result is limited to [minimum, maximum].
    static float parse_value(const QString& text, float minimum, float maximum);

private:
    struct row {
        float* value = nullptr;
        float minimum = 0, maximum = 0;
        QLineEdit* edit = nullptr;
        QSlider* slider = nullptr;
    };
    void moved(row& r, int position);
    void typed(row& r, const QString& text);
    void ask_pause(bool pause);

    std::array<row, parameter_count> rows_;
};

// Opens the dialog for the machine's SPU, once; nothing happens while it
// is open, without an SPU (PS2 mode) or before the guest chose a reverb.
void open_reverb_dialog(QWidget* owner);
// The open dialog (null when none).
reverb_dialog* current_reverb_dialog();

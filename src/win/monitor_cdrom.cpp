/*
 * Shows one CD sector at a time in a hex editor, working on a private copy in buffer_. A change of
 * the spin box runs load, which fills the copy from the current driver source, redraws the editor
 * and sets the position fields. The editor then reads and writes bytes through read8 and write8,
 * which touch the copy alone, so its edits do not reach the disc and are replaced by the next
 * load.
 */
#include "src/win/monitor_cdrom.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

#include "src/cdrom.h"
#include "src/machine.h"

namespace {

cdrom_driver* controller_driver() { return cdrom ? cdrom->driver() : nullptr; }

// Asked again at each load, so a changed source takes effect with the next sector.
sector_driver_source driver_source = controller_driver;

}  // namespace

void set_sector_driver_source(sector_driver_source source) { driver_source = source ? source : controller_driver; }

cdrom_sector_view::cdrom_sector_view(monitor_frame& frame) : monitor_view(frame, "CDROM") {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(2, 2, 2, 2);
    grid->addWidget(new QLabel(monitor_text("MONCDROM_SECTOR"), this), 0, 0);
    sector_box_ = new QSpinBox(this);
    sector_box_->setObjectName(QStringLiteral("sector"));
    sector_box_->setRange(0, static_cast<int>(cd_sector_max));
    grid->addWidget(sector_box_, 0, 1);
    const char* captions[3] = {"MONCDROM_MINUTES", "MONCDROM_SECONDS", "MONCDROM_FRAMES"};
    for (int i = 0; i < 3; ++i) {
        grid->addWidget(new QLabel(monitor_text(captions[i]), this), 0, 2 + 2 * i);
        // They only show where the sector lies; typing there changes nothing.
        position_[i] = new QLineEdit(this);
        position_[i]->setReadOnly(true);
        position_[i]->setMaximumWidth(60);
        grid->addWidget(position_[i], 0, 3 + 2 * i);
    }
    // Captions take columns 2, 4 and 6, fields 3, 5 and 7; the empty column 8 takes the spare
    // width.
    grid->setColumnStretch(8, 1);
    edit_ = new hex_edit(this, this);
    edit_->setObjectName(QStringLiteral("hexedit"));
    edit_->set_view_font(frame.view_font());
    grid->addWidget(edit_, 1, 0, 1, 9);
    grid->setRowStretch(1, 1);
    setFocusProxy(edit_);
    QObject::connect(sector_box_, &QSpinBox::valueChanged, this, [this](int value) { load(static_cast<u32>(value)); });
    load(0);
}

void cdrom_sector_view::load(u32 sector) {
    // Callers other than the spin box are not held to its range, so the number is limited here.
    sector_ = std::min(sector, cd_sector_max);
    // A detached frame counts as not stopped, and its owner is not asked.
    bool stopped = frame().attached() && owner().target.is_stopped();
    buffer_.load(driver_source(), stopped, sector_);
    edit_->refresh(true);
    cd_position p = cd_sector_position(sector_);
    const u32 parts[3] = {p.minutes, p.seconds, p.frames};
    for (int i = 0; i < 3; ++i)
        position_[i]->setText(QString::number(parts[i]));
}

void cdrom_sector_view::refresh(bool user) { edit_->refresh(user); }

void cdrom_sector_view::go_to(u32 address) { edit_->go_to(address); }

void cdrom_sector_view::font_changed() { edit_->set_view_font(frame().view_font()); }

bool cdrom_sector_view::read8(u32 address, bool, u8* out) {
    *out = static_cast<u8>(buffer_.read(address, 1));
    return true;
}

void cdrom_sector_view::write8(u32 address, u8 value) { buffer_.write(address, 1, value); }

void cdrom_sector_view::cursor_moved(u32 address) {
    if (QWidget* sub = parentWidget())
        sub->setWindowTitle(view_title_at("MON_CDROM", address));
}

monitor_view* make_cdrom_sector_view(monitor_frame& frame) { return new cdrom_sector_view(frame); }

// The monitor's CD-ROM sector view: a sector number with the position it
// lies at, and a hex editor over the debugger's own copy of that sector.
#pragma once

#include "src/debugger/cd_sector.h"
#include "src/win/hex_edit.h"
#include "src/win/monitor_window.h"

class QLineEdit;
class QSpinBox;
class cdrom_driver;

class cdrom_sector_view final : public monitor_view, private memory_source {
public:
    explicit cdrom_sector_view(monitor_frame& frame);

    // The copy is redrawn, never re-read: the disc is read only when the
    // sector number changes.
    void refresh(bool user) override;
    void go_to(u32 address) override;
    void font_changed() override;

    // Reads the sector into the copy and shows its position.
    void load(u32 sector);

    u32 sector() const { return sector_; }
    QSpinBox* sector_box() const { return sector_box_; }
    QLineEdit* position_field(int i) const { return position_[i]; }
    hex_edit* editor() const { return edit_; }
    const cd_sector_buffer& buffer() const { return buffer_; }

private:
    u32 address_mask() override { return cd_sector_buffer_bytes - 1; }
    bool read8(u32 address, bool user, u8* out) override;
    void write8(u32 address, u8 value) override;
    void cursor_moved(u32 address) override;

    cd_sector_buffer buffer_;
    u32 sector_ = 0;
    QSpinBox* sector_box_;
    QLineEdit* position_[3];
    hex_edit* edit_;
};

monitor_view* make_cdrom_sector_view(monitor_frame& frame);

// Where the view finds the disc source: the CD-ROM controller's driver,
// unless a test points it elsewhere (null restores the controller's).
using sector_driver_source = cdrom_driver* (*)();
void set_sector_driver_source(sector_driver_source source);

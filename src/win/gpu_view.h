// The monitor's GPU view: captures frames of the machine's GPU traffic,
// shows them as a tree of frames, DMA packets and commands, replays the
// capture up to the selected command on a renderer of its own (whose
// picture goes to the main video output), lists the processor's stores
// that wrote the command's data and the data's bytes, and saves VRAM.
//
// One capture runs at a time on the machine; a view closed during its
// capture takes the request back and frees what it recorded. Each monitor
// has one GPU menu, which acts on its focused GPU view.
#pragma once

#include <memory>
#include <vector>

#include "src/debugger/gpu_capture_view.h"
#include "src/win/monitor_window.h"

class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QSlider;
class QSplitter;
class QTreeWidgetItem;
class gpu_soft;
class frontend_video_frames;

constexpr u32 capture_max_frames = 600;

class gpu_monitor_view final : public monitor_view, public gpu_capture_callback {
public:
    explicit gpu_monitor_view(monitor_frame& frame);
    ~gpu_monitor_view() override;

    void capture_done(gpuevent* list) override;
    void font_changed() override;
    void monitor_closing() override;

    // Whether the machine has what a capture and a dump need.
    bool can_capture() const;
    bool can_dump() const;
    // The capture dialog (opened with open()).
    QDialog* ask_capture();
    // False (status says why) when the view cannot capture or another view
    // of the machine is capturing.
    bool start_capture(u32 frames);
    void discard();
    bool capture_pending() const;
    // Replays up to the item and fills the lists.
    void select(int item);
    // The 1 MB of the machine's VRAM; false and a reason when not written.
    bool save_vram(const std::string& path, std::string* why);
    void ask_save_vram();

    // Menu state.
    bool show_vram = false, show_draw_area = false, show_mask = false;
    bool show_empty = false;  // DMA packets without words
    bool current_only = false;
    void set_show_empty(bool on);
    void apply_view_flags();

    const gpuevent* capture() const { return capture_; }
    const std::vector<capture_item>& items() const { return items_; }
    const ram_write_recorder* recorder() const { return recorder_.get(); }
    gpu_soft* replay_gpu() const { return replay_gpu_.get(); }
    QTreeWidget* tree() const { return tree_; }
    QTreeWidget* stores() const { return stores_; }
    QTreeWidget* bytes() const { return bytes_; }
    QSlider* slider() const { return slider_; }

    // The capture dialog's frame count (5 until changed).
    static u32 frame_count;
    // Stores a capture's recorder keeps at most.
    static size_t store_capacity;

private:
    void build_tree();
    void show_changes();
    void fill_stores(const capture_item& item);
    void fill_bytes(const capture_item& item);
    int previous_sibling(int item) const;
    void set_status(const char* id);

    QSplitter* splitter_;
    QTreeWidget* tree_;
    QSlider* slider_;
    QTreeWidget* stores_;
    QTreeWidget* bytes_;
    std::vector<QTreeWidgetItem*> widgets_;  // tree widget item of each capture item

    gpuevent* capture_ = nullptr;
    std::vector<capture_item> items_;
    std::unique_ptr<frontend_video_frames> video_;
    std::unique_ptr<gpu_soft> replay_gpu_;
    std::unique_ptr<ram_write_recorder> recorder_;
    std::unique_ptr<u16[]> vram_before_, vram_after_;
};

// The capture dialog: the frame count, 1 to capture_max_frames; other
// values keep it open with a reason.
class gpu_capture_dialog final : public QDialog {
public:
    explicit gpu_capture_dialog(gpu_monitor_view& view);
    // Takes the text; false (reason shown) when it is no frame count.
    bool apply();
    QLineEdit* frames;
    QLabel* error;

private:
    gpu_monitor_view& view_;
};

// The frame's GPU menu (made once, on the first GPU view).
QMenu* gpu_menu_of(monitor_frame& frame);
// The GPU view the menu acts on: the focused one, else the frame's first.
gpu_monitor_view* gpu_menu_target(monitor_frame& frame);
monitor_view* make_gpu_view(monitor_frame& frame);

/*
 * Runs a capture of the PS1 GPU's commands and lets the user step through it. start_capture hooks
 * a store recorder and posts a request to the machine's GPU, which answers through capture_done.
 * That takes over the event list, stops the target and builds the tree. Selecting a row replays
 * the capture up to that item on a private software renderer and fills the two lists. items_ and
 * widgets_ run in parallel, and each row carries its index into them. capturing_view names the one
 * view with a request out, so it must be cleared whenever that request ends.
 */
#include "src/win/gpu_view.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QSlider>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cstdio>

#include "raster/gpu_soft.h"
#include "raster/headless_gpu.h"
#include "src/machine.h"
#include "src/win/language_qt.h"

// Static, so the number last accepted by a dialog is offered again by the next one, whichever view
// opens it.
u32 gpu_monitor_view::frame_count = 5;
size_t gpu_monitor_view::store_capacity = ram_write_recorder::default_capacity;

namespace {

// The view whose capture the machine's GPU is running or about to run.
gpu_monitor_view* capturing_view = nullptr;

// ask_save_vram passes this to the file dialog both by address and by value, then reads the chosen
// path back from it. It outlives the views, so a later save begins with the last path.
std::string vram_dump_path;

// Uniform row heights let Qt measure one row for the whole list, which counts when a capture
// yields thousands of stores.
QTreeWidget* make_list(QWidget* parent, const QStringList& titles) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setHeaderLabels(titles);
    return list;
}

// The width is a minimum filled with zeros, not a limit: hex(0x1f, 8) gives 0000001f, and a longer
// value keeps its digits.
QString hex(u64 v, int digits) { return QStringLiteral("%1").arg(v, digits, 16, QLatin1Char('0')); }

}  // namespace

// ---- the view ----

gpu_monitor_view::gpu_monitor_view(monitor_frame& frame) : monitor_view(frame, "GPU") {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    splitter_ = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(splitter_);

    auto* left = new QWidget(splitter_);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    left_layout->setSpacing(0);
    tree_ = new QTreeWidget(left);
    tree_->setObjectName(QStringLiteral("capture_tree"));
    tree_->setHeaderHidden(true);
    tree_->setUniformRowHeights(true);
    slider_ = new QSlider(Qt::Horizontal, left);
    slider_->setObjectName(QStringLiteral("dim_slider"));
    slider_->setRange(0, 256);
    left_layout->addWidget(tree_, 1);
    left_layout->addWidget(slider_);

    auto* right = new QSplitter(Qt::Vertical, splitter_);
    auto* stores_box = new QWidget(right);
    auto* stores_layout = new QVBoxLayout(stores_box);
    stores_layout->setContentsMargins(0, 0, 0, 0);
    stores_ = make_list(stores_box, {monitor_text("MONSTRING_TIME"), monitor_text("MONSTRING_ADDRESS"),
                                     monitor_text("MONSTRING_SIZE"), monitor_text("MONSTRING_PC")});
    stores_->setObjectName(QStringLiteral("store_list"));
    for (int c = 0; c < 4; ++c)
        stores_->setColumnWidth(c, 80);
    stores_layout->addWidget(stores_);
    auto* bytes_box = new QWidget(right);
    auto* bytes_layout = new QVBoxLayout(bytes_box);
    bytes_layout->setContentsMargins(0, 0, 0, 0);
    bytes_ = make_list(bytes_box, {QString()});
    bytes_->setObjectName(QStringLiteral("byte_list"));
    bytes_->setColumnWidth(0, 1000);
    bytes_->setFont(frame.view_font());
    bytes_layout->addWidget(bytes_);
    // Only the right pane, index 1, has a stretch factor, so a wider window gives its extra room
    // to the lists and not to the tree.
    splitter_->setStretchFactor(1, 1);
    setFocusProxy(tree_);

    // The current item is null when the tree runs empty, hence the test. The number stored under
    // UserRole by build_tree is the index into items_.
    QObject::connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now, QTreeWidgetItem*) {
        if (now)
            select(now->data(0, Qt::UserRole).toInt());
    });
    // Moving the slider blends the two VRAM copies that select kept, so it needs no new replay.
    QObject::connect(slider_, &QSlider::valueChanged, this, [this] { show_changes(); });
    gpu_menu_of(frame);
}

// The GPU holds this view as its callback while a request is out, so discard has to withdraw it
// before the object goes.
gpu_monitor_view::~gpu_monitor_view() {
    discard();
    if (capturing_view == this)
        capturing_view = nullptr;
}

void gpu_monitor_view::monitor_closing() { discard(); }

void gpu_monitor_view::font_changed() { bytes_->setFont(frame().view_font()); }

bool gpu_monitor_view::can_dump() const { return ps1_gpu && machine_mode == 0; }

// The attached test comes before the uses of owner().target, and the && chain stops there for a
// detached frame. The processor and memory block 0 are what start_capture gives to the recorder.
bool gpu_monitor_view::can_capture() const {
    return can_dump() && frame().attached() && owner().target.cpu() && owner().target.find_memory_block(0);
}

bool gpu_monitor_view::capture_pending() const { return capturing_view == this; }

void gpu_monitor_view::set_status(const char* id) {
    if (frame().attached())
        owner().set_status_text(monitor_text(id).toStdString());
}

bool gpu_monitor_view::start_capture(u32 frames) {
    if (!can_capture() || frames < 1 || frames > capture_max_frames)
        return false;
    // Only a different view blocks the start. A second start from the view already capturing goes
    // on, and discard below takes its first request back.
    if (capturing_view && capturing_view != this) {
        set_status("MON_GPU_CAPTUREBUSY");
        return false;
    }
    // Withdraws an old request and drops the old recorder before a new one is built on the same
    // memory block.
    discard();
    mips_cpu* cpu = owner().target.cpu();
    // Every store must reach the recorder.
    cpu->set_execution_mode(0);
    // From here stores are logged, up to store_capacity of them. The recorder is made before the
    // request is posted, so stores made ahead of the first captured command are in the log too.
    recorder_ = std::make_unique<ram_write_recorder>(*owner().target.find_memory_block(0), cpu, store_capacity);
    recorder_->on_full = [this] { set_status("MON_GPU_RECORDERFULL"); };
    // Set ahead of the request, so that capture_done and discard find this view marked from the
    // moment the GPU knows it.
    capturing_view = this;
    ps1_gpu->request_capture(static_cast<s32>(frames), this);
    return true;
}

// Takes ownership of the list and frees the one held before. The recorder is unhooked but kept,
// because fill_stores still searches its log. The target is stopped so that the machine stands at
// the end of the captured frames while they are looked at.
void gpu_monitor_view::capture_done(gpuevent* list) {
    if (capturing_view == this)
        capturing_view = nullptr;
    if (recorder_)
        recorder_->unhook();
    QString done = monitor_text("STATUSMSG_CAPTUREFINISHED");
    if (recorder_ && recorder_->full())
        done += QStringLiteral(". ") + monitor_text("MON_GPU_RECORDERFULL");
    if (frame().attached()) {
        owner().set_status_text(done.toStdString());
        owner().target.stop();
    }
    gpu::free_capture(capture_);
    capture_ = list;
    build_tree();
}

// Returns the view to having no capture, whether one is pending, finished or absent. The items
// point at events in the list, so they are cleared before free_capture releases it. The replay
// renderer stays for the next selection.
void gpu_monitor_view::discard() {
    if (capturing_view == this) {
        if (ps1_gpu)
            ps1_gpu->withdraw_capture(this);
        capturing_view = nullptr;
    }
    {
        // Clearing the tree changes the current item; without the blocker that signal would call
        // select while the items are being taken down.
        QSignalBlocker hold(tree_);
        tree_->setUpdatesEnabled(false);
        tree_->clear();
        tree_->setUpdatesEnabled(true);
    }
    widgets_.clear();
    items_.clear();
    stores_->clear();
    bytes_->clear();
    gpu::free_capture(capture_);
    capture_ = nullptr;
    recorder_.reset();
    vram_before_.reset();
    vram_after_.reset();
}

void gpu_monitor_view::set_show_empty(bool on) {
    show_empty = on;
    build_tree();
}

// Rebuilds the rows from capture_, also when only the show-empty choice changed, since empty
// packets are left out here and not hidden later. Signals are held for the whole function, so the
// rebuild starts no replay.
void gpu_monitor_view::build_tree() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QSignalBlocker hold(tree_);
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    widgets_.clear();
    items_ = build_capture_tree(capture_, show_empty ? 0 : capture_skip_empty);
    widgets_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        const capture_item& item = items_[i];
        // An item's parent must stand before it in items_, as widgets_ holds just the rows made so
        // far. A negative parent makes a top-level row.
        QTreeWidgetItem* w = item.parent < 0 ? new QTreeWidgetItem(tree_) : new QTreeWidgetItem(widgets_[item.parent]);
        w->setText(0, QString::fromStdString(item.text));
        w->setData(0, Qt::UserRole, static_cast<int>(i));
        widgets_.push_back(w);
    }
    tree_->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
}

// Walks back to the nearest earlier item with the same parent; -1 means the item is the first
// among its siblings.
int gpu_monitor_view::previous_sibling(int index) const {
    for (int i = index - 1; i >= 0; --i)
        if (items_[i].parent == items_[index].parent)
            return i;
    return -1;
}

// Before the first selection there is no renderer. The choices stay in the view's own fields and
// select applies them once it has made one.
void gpu_monitor_view::apply_view_flags() {
    if (!replay_gpu_)
        return;
    replay_gpu_->show_vram = show_vram;
    replay_gpu_->show_mask = show_mask;
    replay_gpu_->show_draw_area = show_draw_area;
}

// With current_only set, the capture is replayed twice: up to the previous sibling, then up to the
// item. The difference between the two VRAM copies is what the item itself changed. A first child
// has no earlier sibling and gets the plain picture.
void gpu_monitor_view::select(int index) {
    if (!capture_ || index < 0 || static_cast<size_t>(index) >= items_.size())
        return;
    const capture_item& item = items_[index];
    if (!replay_gpu_) {
        video_ = std::make_unique<frontend_video_frames>();
        gpu_soft_config config = soft_gpu_config_from_settings();
        config.show_vram_pressed = nullptr;  // the machine's renderer answers the hotkey
        config.show_cycles = nullptr;
        replay_gpu_ = std::make_unique<gpu_soft>(video_.get(), config);
    }
    apply_view_flags();
    // The old pair is dropped first, so a slider move cannot show changes belonging to the item
    // selected before.
    vram_before_.reset();
    vram_after_.reset();
    int sibling = current_only ? previous_sibling(index) : -1;
    if (sibling >= 0) {
        const capture_item& before = items_[sibling];
        replay_gpu_->replay_capture(capture_, before.event, static_cast<s32>(before.offset));
        vram_before_ = replay_gpu_->copy_vram();
    }
    replay_gpu_->replay_capture(capture_, item.event, static_cast<s32>(item.offset));
    if (vram_before_) {
        vram_after_ = replay_gpu_->copy_vram();
        show_changes();
    }
    std::printf("status: %s\n", replay_gpu_->describe_status().c_str());
    fill_stores(item);
    fill_bytes(item);
}

void gpu_monitor_view::show_changes() {
    if (replay_gpu_ && vram_before_ && vram_after_)
        replay_gpu_->show_vram_changes(vram_before_.get(), vram_after_.get(), slider_->value());
}

void gpu_monitor_view::fill_stores(const capture_item& item) {
    stores_->clear();
    // An item without a length has no range in memory to search, so the list stays empty and the
    // window title is left as it was.
    if (item.length == 0)
        return;
    if (QWidget* sub = parentWidget())
        sub->setWindowTitle(QStringLiteral("%1:%2  t=%3").arg(hex(item.address, 8), hex(item.length, 8),
                                                                hex(item.event ? item.event->time : 0, 16)));
    if (!recorder_)
        return;
    QList<QTreeWidgetItem*> rows;
    for (const ram_write_recorder::store& s : recorder_->stores_in(item.address, item.length)) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, hex(s.time, 16));
        row->setText(1, hex(s.address, 8));
        row->setText(2, hex(s.size, 8));
        row->setText(3, hex(s.pc, 8));
        rows.push_back(row);
    }
    // The rows are collected first and inserted in one call, which spares the tree a layout step
    // per store.
    stores_->addTopLevelItems(rows);
    for (int c = 0; c < 4; ++c)
        stores_->resizeColumnToContents(c);
}

void gpu_monitor_view::fill_bytes(const capture_item& item) {
    bytes_->clear();
    if (!item.event)
        return;
    QList<QTreeWidgetItem*> rows;
    for (const std::string& text : capture_data_rows(*item.event, item.offset)) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromStdString(text));
        rows.push_back(row);
    }
    bytes_->addTopLevelItems(rows);
    bytes_->resizeColumnToContents(0);
}

// Writes two bytes per pixel, low byte first whatever the host's order: pixel 0x7c1f becomes 1f
// 7c. The reason goes to *why, so the pointer must not be null.
bool gpu_monitor_view::save_vram(const std::string& path, std::string* why) {
    if (!can_dump()) {
        *why = monitor_text("MON_GPU_NOGPU").toStdString();
        return false;
    }
    std::unique_ptr<u16[]> copy = ps1_gpu->copy_vram();
    std::vector<u8> bytes(2 * gpu::vram_pixels);
    for (u32 i = 0; i < gpu::vram_pixels; ++i) {
        bytes[2 * i] = static_cast<u8>(copy[i]);
        bytes[2 * i + 1] = static_cast<u8>(copy[i] >> 8);
    }
    return write_file_replacing(path, bytes.data(), bytes.size(), why);
}

void gpu_monitor_view::ask_save_vram() {
    if (!can_dump())
        return;
    // The dialog runs from the event loop after the menu action has returned, and the view can be
    // destroyed while it is open. The guarded pointer is therefore tested both before the dialog
    // and after it.
    QPointer<gpu_monitor_view> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !translated_save_file_dialog(self, "#MONGPU_VRAMDUMP\0*.bin\0", "bin", &vram_dump_path,
                                                  vram_dump_path) || !self)
            return;
        std::string why;
        if (!self->save_vram(vram_dump_path, &why))
            show_save_failure(self, vram_dump_path, why);
    });
}

// The dialog deletes itself on closing, so the returned pointer is good only while it is open.
// Null means the view cannot capture now.
QDialog* gpu_monitor_view::ask_capture() {
    if (!can_capture())
        return nullptr;
    auto* d = new gpu_capture_dialog(*this);
    d->open();
    return d;
}

// ---- the capture dialog ----

gpu_capture_dialog::gpu_capture_dialog(gpu_monitor_view& view) : QDialog(&view), view_(view) {
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName(QStringLiteral("gpu_capture_dialog"));
    setWindowTitle(monitor_text("GPUCAPTURE_TITLE"));
    auto* layout = new QFormLayout(this);
    frames = new QLineEdit(QString::number(gpu_monitor_view::frame_count), this);
    frames->setObjectName(QStringLiteral("frames"));
    layout->addRow(monitor_text("GPUCAPTURE_NUMBEROFFRAMES"), frames);
    error = new QLabel(this);
    error->setObjectName(QStringLiteral("error"));
    layout->addRow(error);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(monitor_text("GPUCAPTURE_OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(monitor_text("GPUCAPTURE_CANCEL"), QDialogButtonBox::RejectRole);
    layout->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (apply())
            accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// Surrounding blanks are dropped and the rest must be a decimal number: " 12 " passes, while an
// empty text, -1, 0 and 601 keep the dialog open with the message. The number is remembered before
// the start, so it stays even when another view is busy.
bool gpu_capture_dialog::apply() {
    bool ok = false;
    uint n = frames->text().trimmed().toUInt(&ok, 10);
    if (!ok || n < 1 || n > capture_max_frames) {
        error->setText(monitor_text("MON_GPU_BADFRAMES"));
        return false;
    }
    gpu_monitor_view::frame_count = n;
    view_.start_capture(n);
    return true;
}

// ---- the menu ----

gpu_monitor_view* gpu_menu_target(monitor_frame& frame) {
    // The focused view wins when it is a GPU view; otherwise the first one in the frame's list is
    // taken, and null means the frame has none.
    if (auto* v = dynamic_cast<gpu_monitor_view*>(frame.focused_view()))
        return v;
    for (monitor_view* v : frame.views())
        if (auto* g = dynamic_cast<gpu_monitor_view*>(v))
            return g;
    return nullptr;
}

QMenu* gpu_menu_of(monitor_frame& frame) {
    // The object name is the mark by which later GPU views of the same frame find the menu, so
    // they add no second one.
    if (auto* menu = frame.menuBar()->findChild<QMenu*>(QStringLiteral("gpu_menu")))
        return menu;
    QMenu* menu = frame.menuBar()->addMenu(monitor_text("MON_MAINMENU_GPU"));
    menu->setObjectName(QStringLiteral("gpu_menu"));
    monitor_frame* f = &frame;
    auto item = [menu, f](const char* id, bool checkable, auto&& act) {
        QAction* a = menu->addAction(monitor_text(id));
        a->setObjectName(QString::fromLatin1(id));
        a->setCheckable(checkable);
        // The view is looked up at the click and not stored, since views come and go while the
        // menu stays with the frame. A click without a GPU view does nothing.
        QObject::connect(a, &QAction::triggered, menu, [f, a, act](bool) {
            if (gpu_monitor_view* v = gpu_menu_target(*f))
                act(*v, a->isChecked());
        });
        return a;
    };
    QAction* capture = item("MON_GPUMENU_CAPTURE", false, [](gpu_monitor_view& v, bool) { v.ask_capture(); });
    QAction* discard = item("MON_GPUMENU_DISCARDCAPTURE", false, [](gpu_monitor_view& v, bool) { v.discard(); });
    QAction* vram = item("MON_GPUMENU_SHOWVRAM", true, [](gpu_monitor_view& v, bool on) {
        v.show_vram = on;
        v.apply_view_flags();
    });
    QAction* area = item("MON_GPUMENU_SHOWDRAWAREA", true, [](gpu_monitor_view& v, bool on) {
        v.show_draw_area = on;
        v.apply_view_flags();
    });
    QAction* mask = item("MON_GPUMENU_SHOWMASK", true, [](gpu_monitor_view& v, bool on) {
        v.show_mask = on;
        v.apply_view_flags();
    });
    QAction* empty = item("MON_GPUMENU_SHOWEMPTY", true, [](gpu_monitor_view& v, bool on) { v.set_show_empty(on); });
    QAction* current = item("MON_GPUMENU_CURRENTPRIM", true, [](gpu_monitor_view& v, bool on) { v.current_only = on; });
    QAction* save = item("MON_GPUMENU_SAVEVRAM", false, [](gpu_monitor_view& v, bool) { v.ask_save_vram(); });
    // The checks and what may be done follow the view the menu acts on.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [=] {
        gpu_monitor_view* v = gpu_menu_target(*f);
        // Everything is enabled or greyed as a block first, then the three actions with conditions
        // of their own are narrowed. Discard is offered for a pending request as well as for a
        // finished capture.
        for (QAction* a : menu->actions())
            a->setEnabled(v != nullptr);
        if (!v)
            return;
        capture->setEnabled(v->can_capture());
        save->setEnabled(v->can_dump());
        discard->setEnabled(v->capture() != nullptr || v->capture_pending());
        vram->setChecked(v->show_vram);
        area->setChecked(v->show_draw_area);
        mask->setChecked(v->show_mask);
        empty->setChecked(v->show_empty);
        current->setChecked(v->current_only);
    });
    return menu;
}

monitor_view* make_gpu_view(monitor_frame& frame) { return new gpu_monitor_view(frame); }

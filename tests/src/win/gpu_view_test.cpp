// The monitor's GPU view over a whole machine running a test BIOS that
// draws its scene by DMA every frame: capture from the monitor, the tree,
// replay up to a command (against a renderer stopped there), the change
// display, the stores that wrote a command, closing during a capture, the
// capture dialog, the menu and the VRAM dump.
#include "src/win/gpu_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSlider>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "mips/src/r3000.h"
#include "raster/gpu_soft.h"
#include "raster/headless_gpu.h"
#include "src/debugger/debug_target.h"
#include "src/debugger/monitor.h"
#include "src/debugger_hooks.h"
#include "src/win/language.h"
#include "support/machine_fixture.h"

namespace {

// Delivers the pending deleteLater() deletions by hand. No event loop runs in a test, and
// processEvents() alone would leave them queued, so a closed window would still exist when the
// next check looks.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

// Keeps the last picture handed to the video output (32-bit pixels).
struct picture_frontend : test_frontend {
    // Room for 1024 x 512 pixels, so a read at VRAM coordinates stays inside it.
    std::vector<u32> picture = std::vector<u32>(1024 * 512);
    int pitch = 1024 * 4;
    void* video_lock_frame(int* p) override {
        *p = pitch;
        return picture.data();
    }
    // The pitch is in bytes, so it is divided by 4 to step in pixels. The top byte is masked off
    // so that black compares equal to 0 whatever it holds.
    u32 at(int x, int y) const { return picture[y * (pitch / 4) + x] & 0xffffff; }
};

struct gpu_view_machine : machine_fixture {
    picture_frontend screen;
    // Puts the process-wide state these tests touch into a known condition before a machine
    // exists. The monitor's settings go to a file in the test's own folder, so no saved window
    // layout leaks in from elsewhere.
    gpu_view_machine() {
        use_frontend(screen);
        clear_languages();
        load_builtin_languages();
        set_fallback_language(find_language(u"English"));
        set_current_language(find_language(u"English"));
        use_soft_gpu_headless();
        settings.bios_path[0] = guest_bios("bios_gpu_scene");
        set_monitor_ini_path(dir.file("monitor.ini"));
        debugger_control = {};
        for (s32& f : debugger_fallback_run_flags)
            f = 1;
        debugger_fallback_stopped = false;
        // Static, and one test lowers it to 4, so it is set back for each test.
        gpu_monitor_view::store_capacity = ram_write_recorder::default_capacity;
        install_debugger_core();  // the machine's teardown closes the monitors
    }
    // Closes the monitor window and delivers its deletion while the machine's globals are still
    // there. Resetting them first would leave the views to be destroyed without the state they
    // worked on.
    ~gpu_view_machine() override {
        if (monitor_frame* f = monitor_frame_of(0)) {
            f->close();
            flush_deletes();
        }
        close_all_monitors();
        set_monitor_ini_path("");
        reset_machine_globals();
        debugger_installed = {};
        headless_gpu_factory = nullptr;
        debugger_fallback_stopped = false;
        for (s32& f : debugger_fallback_run_flags)
            f = 1;
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i)
            run_frame();
    }
    // The machine drawing its scene and the monitor open on it.
    gpu_monitor_view* start() {
        // EXPECT is used rather than ASSERT because a failing ASSERT returns without a value,
        // which a function with a result can't do. The caller gets null when there is no window or
        // no GPU view in it.
        EXPECT_TRUE(build_machine());
        frames(2);
        EXPECT_GE(ram_word(0x100), 1u);
        monitor_frame* f = open_monitor_window(0);
        EXPECT_NE(f, nullptr);
        return f ? view_in(f) : nullptr;
    }
    // The cast relies on the type name "GPU" standing for gpu_monitor_view. Gives null when no
    // view type has that name.
    static gpu_monitor_view* add_gpu_view(monitor_frame* f) {
        for (const monitor_view_type& t : monitor_view_types())
            if (std::string(t.type_name) == "GPU")
                return static_cast<gpu_monitor_view*>(f->add_view(t));
        return nullptr;
    }
    // Gives the first GPU view of the window. With two of them open, the second has to be kept
    // from add_gpu_view().
    static gpu_monitor_view* view_in(monitor_frame* f) {
        for (monitor_view* v : f->views())
            if (auto* g = dynamic_cast<gpu_monitor_view*>(v))
                return g;
        return nullptr;
    }
    // Runs frames until the view holds a capture.
    bool capture(gpu_monitor_view* v, u32 n) {
        if (!v->start_capture(n))
            return false;
        // The request is taken up at a later frame, so a few frames more than n are allowed. With
        // n = 1 the loop gives up after 5 frames, which keeps a capture that never completes from
        // hanging the test.
        for (int i = 0; i < int(n) + 4 && !v->capture(); ++i)
            frames(1);
        return v->capture() != nullptr;
    }
    // Index of the first item whose text matches exactly, or -1. Later commands of the same name
    // are not reached.
    static int find(const gpu_monitor_view* v, const std::string& text) {
        for (size_t i = 0; i < v->items().size(); ++i)
            if (v->items()[i].text == text)
                return static_cast<int>(i);
        return -1;
    }
    // Finds the tree row for an index into items(). Rows carry that index in their user data,
    // because their place in the tree differs from their place in the flat list.
    static QTreeWidgetItem* widget(gpu_monitor_view* v, int index) {
        QTreeWidgetItemIterator it(v->tree());
        for (; *it; ++it)
            if ((*it)->data(0, Qt::UserRole).toInt() == index)
                return *it;
        return nullptr;
    }
    // Copies the pixels into a vector so that two whole VRAMs can be compared with ==.
    static std::vector<u16> vram_of(gpu& g) {
        std::unique_ptr<u16[]> copy = g.copy_vram();
        return std::vector<u16>(copy.get(), copy.get() + gpu::vram_pixels);
    }
    // A renderer given the capture's initial state and records up to the
    // DMA record, then the DMA's words one by one up to and including the
    // command at `offset` of `length` bytes.
    static std::vector<u16> stopped_at(const gpuevent* list, const gpuevent* dma, u32 offset, u32 length) {
        // An independent renderer, so the view's replay is compared with a result that did not
        // pass through the view.
        gpu_soft reference(nullptr);
        // Walks to the record just before the DMA and replays the list up to that one. If the DMA
        // is the first record, nothing is replayed.
        for (const gpuevent* e = list; e && e != dma; e = e->next)
            if (e->next == dma)
                reference.replay_capture(list, e, -1);
        const u32* words = reinterpret_cast<const u32*>(dma->data.get());
        // The command words begin 12 bytes into the data, and offsets count from the data's start.
        // For offset 12 and length 24 the loop covers bytes 12 to 35, which are words 3 to 8.
        for (u32 at = 12; at < offset + length; at += 4)
            reference.write_gp0(words[at / 4]);
        return vram_of(reference);
    }
};

// Checks the replay in two ways: the whole VRAM against stopped_at(), and single pixels whose
// colours follow from the scene. In a frame the fill comes first, then the rectangle, then the
// triangle, so stopping at the rectangle shows the triangle's place empty.
TEST_F(gpu_view_machine, a_captured_frame_replays_up_to_the_chosen_command) {
    gpu_monitor_view* v = start();
    ASSERT_NE(v, nullptr);
    ASSERT_TRUE(v->can_capture());
    ASSERT_TRUE(capture(v, 1));
    EXPECT_FALSE(ps1_gpu->capturing());
    EXPECT_EQ(monitor_frame_of(0)->status_text(), monitor_text("STATUSMSG_CAPTUREFINISHED"));
    EXPECT_TRUE(r3000_target.is_stopped());

    // frame 1 at the top, the frame's events below it.
    ASSERT_GE(v->tree()->topLevelItemCount(), 1);
    QTreeWidgetItem* top = v->tree()->topLevelItem(0);
    EXPECT_EQ(top->text(0), QStringLiteral("frame 1"));
    EXPECT_GT(top->childCount(), 0);
    int triangle = find(v, "polyg3");
    int rect = find(v, "rect");
    ASSERT_GE(triangle, 0);
    ASSERT_GE(rect, 0);
    const capture_item& t = v->items()[triangle];
    ASSERT_EQ(t.event->type, gpuevent_dma);
    EXPECT_EQ(t.length, 24u);

    // Selecting the triangle in the tree replays the frame up to it.
    v->tree()->setCurrentItem(widget(v, triangle));
    ASSERT_NE(v->replay_gpu(), nullptr);
    std::vector<u16> replayed = vram_of(*v->replay_gpu());
    EXPECT_TRUE(replayed == stopped_at(v->capture(), t.event, t.offset, t.length));
    // Pixel (101, 101) lies inside the triangle. The mask bit is left out, since it alone would
    // make the value nonzero.
    EXPECT_NE(replayed[101 * gpu::vram_width + 101] & 0x7fff, 0);

    // Up to the rectangle: the fill has cleared the triangle's place.
    const capture_item& r = v->items()[rect];
    // Calls select() directly, where the triangle was chosen through the tree, so both ways in are
    // covered.
    v->select(rect);
    replayed = vram_of(*v->replay_gpu());
    EXPECT_TRUE(replayed == stopped_at(v->capture(), r.event, r.offset, r.length));
    EXPECT_EQ(replayed[101 * gpu::vram_width + 101], 0);
    EXPECT_EQ(replayed[16 * gpu::vram_width + 32], 0x83e0);  // green with the mask bit
}

// Reads the picture handed to the video output instead of the replay's VRAM. Point (101, 101)
// belongs to the triangle and (40, 20) to the rectangle.
TEST_F(gpu_view_machine, the_replay_is_the_main_picture) {
    gpu_monitor_view* v = start();
    ASSERT_TRUE(capture(v, 1));
    int triangle = find(v, "polyg3"), rect = find(v, "rect");
    ASSERT_GE(triangle, 0);
    v->tree()->setCurrentItem(widget(v, triangle));
    EXPECT_NE(screen.at(101, 101), 0u);
    EXPECT_NE(screen.at(40, 20), 0u);
    v->tree()->setCurrentItem(widget(v, rect));
    EXPECT_EQ(screen.at(101, 101), 0u);  // not drawn yet at that point
    EXPECT_NE(screen.at(40, 20), 0u);
}

TEST_F(gpu_view_machine, current_primitive_only_blacks_out_the_rest_and_keeps_mask_bits) {
    gpu_monitor_view* v = start();
    ASSERT_TRUE(capture(v, 1));
    int triangle = find(v, "polyg3");
    ASSERT_GE(triangle, 0);
    v->select(triangle);
    // A copy taken before the change display is switched on, to compare the triangle's pixel
    // against.
    std::vector<u16> whole = vram_of(*v->replay_gpu());

    v->current_only = true;
    v->slider()->setValue(0);
    // Selects the same command again so that the replay is made with the flag and the slider as
    // they are now.
    v->select(triangle);
    const u16* shown = v->replay_gpu()->vram;
    EXPECT_EQ(shown[101 * gpu::vram_width + 101], whole[101 * gpu::vram_width + 101]);  // drawn: kept
    EXPECT_EQ(shown[16 * gpu::vram_width + 32], 0x8000);  // the rectangle: black, mask kept
    // A pixel the scene leaves at 0 stays 0: blacking out does not add a mask bit.
    EXPECT_EQ(shown[300 * gpu::vram_width + 600], 0);

    // Half way: the unchanged rectangle at half its green.
    v->slider()->setValue(128);
    // No select() comes between, so moving the slider has to redo the picture itself. Full green
    // is 31, and half of it rounds down to 15, while the mask bit is not dimmed.
    EXPECT_EQ(v->replay_gpu()->vram[16 * gpu::vram_width + 32], 0x8000 | (15 << 5));
}

TEST_F(gpu_view_machine, a_command_lists_the_stores_that_wrote_it) {
    gpu_monitor_view* v = start();
    ASSERT_TRUE(capture(v, 1));
    int triangle = find(v, "polyg3");
    ASSERT_GE(triangle, 0);
    const capture_item& t = v->items()[triangle];
    // The guest leaves the address of its packet buffer at 0x104. The mask drops the segment bits
    // and keeps an offset within 2 MB of RAM.
    u32 buffer = ram_word(0x104) & 0x1fffff;
    // The first 12 bytes of the event's data are not part of the buffer, so offset 12 corresponds
    // to the buffer's first byte.
    EXPECT_EQ(t.address, buffer + t.offset - 12);
    v->select(triangle);
    QTreeWidget* list = v->stores();
    // Six words, written again in each frame the recorder saw.
    ASSERT_GE(list->topLevelItemCount(), 6);
    // Rows repeat an address when a later frame writes the same word again. The set folds these
    // together, leaving 24 / 4 = 6 word addresses.
    std::set<u32> written;
    u64 last = 0;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = list->topLevelItem(i);
        u64 time = row->text(0).toULongLong(nullptr, 16);
        EXPECT_GT(time, last);
        last = time;
        u32 address = row->text(1).toUInt(nullptr, 16);
        EXPECT_GE(address, t.address);
        EXPECT_LT(address, t.address + t.length);
        written.insert(address);
        EXPECT_EQ(row->text(2).toUInt(nullptr, 16), 4u);
        u32 pc = row->text(3).toUInt(nullptr, 16);
        // The stores come from code running in the BIOS ROM, which the processor sees at
        // 0xbfc00000. The mask accepts any address in that megabyte.
        EXPECT_EQ(pc & 0xfff00000, 0xbfc00000u) << std::hex << pc;
    }
    EXPECT_EQ(written.size(), 6u);
    // The title starts with the address and the length in hex, 0x18 being the 24 bytes of the
    // triangle.
    EXPECT_TRUE(v->parentWidget()->windowTitle().startsWith(QStringLiteral("%1:00000018").arg(t.address, 8, 16, QLatin1Char('0'))));
    // The data bytes: 16 a row, the command marked.
    EXPECT_EQ(v->bytes()->topLevelItemCount(), int((t.event->size + 15) / 16));
    // Each byte takes three characters of its row, the first of them for the mark. A command at
    // offset 12 is marked in row 0 at character 36.
    EXPECT_EQ(v->bytes()->topLevelItem(int(t.offset / 16))->text(0).mid(3 * int(t.offset % 16), 1), QStringLiteral("*"));
}

TEST_F(gpu_view_machine, a_full_store_recorder_says_so) {
    gpu_monitor_view* v = start();
    // Set after start(), since the fixture's constructor has put the default back, and before the
    // capture that is to use it.
    gpu_monitor_view::store_capacity = 4;
    ASSERT_TRUE(v->start_capture(1));
    frames(1);  // the guest writes its packets again: the recorder fills
    EXPECT_FALSE(v->capture());
    EXPECT_EQ(monitor_frame_of(0)->status_text(), monitor_text("MON_GPU_RECORDERFULL"));
    for (int i = 0; i < 4 && !v->capture(); ++i)
        frames(1);
    ASSERT_NE(v->capture(), nullptr);
    // Recording stops at the capacity, but the capture still completes. The final status has to
    // carry both messages, so the reader knows the store list is cut short.
    EXPECT_EQ(v->recorder()->count(), 4u);
    EXPECT_EQ(monitor_frame_of(0)->status_text(),
              monitor_text("STATUSMSG_CAPTUREFINISHED") + QStringLiteral(". ") + monitor_text("MON_GPU_RECORDERFULL"));
}

TEST_F(gpu_view_machine, closing_the_view_during_a_capture_withdraws_it) {
    gpu_monitor_view* v = start();
    memory_block* ram = r3000->find_memory_block(0);
    ASSERT_TRUE(v->start_capture(2));
    // The write handler on RAM is how stores are seen. It is in place as soon as the capture is
    // requested, before the GPU starts capturing, so closing has to undo both.
    EXPECT_TRUE(ram->flags & mb_write_handler);
    frames(2);  // the capture is running now
    EXPECT_TRUE(ps1_gpu->capturing());
    v->parentWidget()->close();
    flush_deletes();
    EXPECT_FALSE(ps1_gpu->capturing());
    EXPECT_FALSE(ram->flags & mb_write_handler);
    // Further frames show that no leftover request starts the capture again.
    frames(4);
    EXPECT_FALSE(ps1_gpu->capturing());

    // Closed before the capture began: the request is taken back too.
    monitor_frame* f = monitor_frame_of(0);
    v = add_gpu_view(f);
    ASSERT_TRUE(v->start_capture(1));
    v->parentWidget()->close();
    flush_deletes();
    frames(3);
    EXPECT_FALSE(ps1_gpu->capturing());
    EXPECT_FALSE(ram->flags & mb_write_handler);
}

TEST_F(gpu_view_machine, the_machine_going_away_during_a_capture_takes_the_capture_with_it) {
    gpu_monitor_view* v = start();
    ASSERT_TRUE(v->start_capture(3));
    frames(2);
    ASSERT_TRUE(ps1_gpu->capturing());
    // The view behind v is gone after this, so v must not be used again. The second capture asks
    // the new window for its view.
    destroy_machine();  // the monitors close first
    flush_deletes();
    EXPECT_EQ(monitor_frame_of(0), nullptr);
    // A new machine captures afresh.
    ASSERT_TRUE(build_machine());
    frames(2);
    monitor_frame* f = open_monitor_window(0);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(capture(view_in(f), 1));
}

TEST_F(gpu_view_machine, one_capture_at_a_time_and_one_menu_for_the_focused_view) {
    gpu_monitor_view* first = start();
    monitor_frame* f = monitor_frame_of(0);
    auto* second = add_gpu_view(f);
    ASSERT_NE(second, nullptr);
    // Two GPU views share a single menu in the window's menu bar.
    EXPECT_EQ(f->menuBar()->findChildren<QMenu*>(QStringLiteral("gpu_menu")).size(), 1);

    ASSERT_TRUE(first->start_capture(1));
    EXPECT_FALSE(second->start_capture(1));
    EXPECT_EQ(f->status_text(), monitor_text("MON_GPU_CAPTUREBUSY"));
    frames(3);
    EXPECT_NE(first->capture(), nullptr);
    EXPECT_EQ(second->capture(), nullptr);

    // The menu acts on the active view and shows its checks.
    QMenu* menu = gpu_menu_of(*f);
    f->area()->setActiveSubWindow(static_cast<QMdiSubWindow*>(second->parentWidget()));
    second->setFocus();
    EXPECT_EQ(gpu_menu_target(*f), second);
    // Emitted by hand to refresh the menu without popping it up, which would need a user to close
    // it.
    Q_EMIT menu->aboutToShow();
    QAction* vram = menu->findChild<QAction*>(QStringLiteral("MON_GPUMENU_SHOWVRAM"));
    ASSERT_NE(vram, nullptr);
    vram->trigger();
    EXPECT_TRUE(second->show_vram);
    EXPECT_FALSE(first->show_vram);

    // Without the machine's GPU, capture and dump are off.
    QAction* capture = menu->findChild<QAction*>(QStringLiteral("MON_GPUMENU_CAPTURE"));
    QAction* save = menu->findChild<QAction*>(QStringLiteral("MON_GPUMENU_SAVEVRAM"));
    Q_EMIT menu->aboutToShow();
    EXPECT_TRUE(capture->isEnabled());
    EXPECT_TRUE(save->isEnabled());
    // Kept so the pointer can be put back before teardown. The checks until then are EXPECTs,
    // because a failing ASSERT would return with ps1_gpu still null.
    gpu* machine_gpu = ps1_gpu;
    ps1_gpu = nullptr;
    Q_EMIT menu->aboutToShow();
    EXPECT_FALSE(capture->isEnabled());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(second->start_capture(1));
    ps1_gpu = machine_gpu;
}

TEST_F(gpu_view_machine, the_capture_dialog_takes_one_to_six_hundred_frames) {
    gpu_monitor_view* v = start();
    // The values just outside 1 to 600, a negative one, text, nothing at all, and a number too
    // large for 32 bits.
    for (const char* bad : {"0", "601", "-1", "abc", "", "99999999999"}) {
        auto* d = static_cast<gpu_capture_dialog*>(v->ask_capture());
        ASSERT_NE(d, nullptr);
        d->frames->setText(QString::fromLatin1(bad));
        EXPECT_FALSE(d->apply()) << bad;
        EXPECT_EQ(d->error->text(), monitor_text("MON_GPU_BADFRAMES"));
        EXPECT_FALSE(v->capture_pending()) << bad;
        // Ends this dialog and deletes it, so the next round starts with a new one.
        d->reject();
        flush_deletes();
    }
    auto* d = static_cast<gpu_capture_dialog*>(v->ask_capture());
    EXPECT_EQ(d->frames->text(), QStringLiteral("5"));
    d->frames->setText(QStringLiteral("600"));
    EXPECT_TRUE(d->apply());
    EXPECT_TRUE(v->capture_pending());
    EXPECT_EQ(gpu_monitor_view::frame_count, 600u);
    // The count is static and the fixture does not reset it. Left at 600, it would be the starting
    // value of the next dialog in this process.
    gpu_monitor_view::frame_count = 5;
    d->accept();
    flush_deletes();
}

TEST_F(gpu_view_machine, the_vram_dump_replaces_the_file_whole_or_fails) {
    gpu_monitor_view* v = start();
    // The existing file is written in its own scope, so its stream is closed before the dump
    // replaces it.
    std::string path = dir.file("vram.bin");
    {
        std::ofstream old(path, std::ios::binary);
        old << "old";
    }
    std::string why;
    ASSERT_TRUE(v->save_vram(path, &why)) << why;
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 2u * gpu::vram_pixels);
    // Two bytes a pixel: in a VRAM 1024 pixels wide, pixel (32, 16) is at byte 2 * (16 * 1024 +
    // 32) = 32832.
    u32 at = 2 * (16 * gpu::vram_width + 32);
    // Low byte first. The u8 casts keep a negative char from spreading its sign over the high
    // byte.
    EXPECT_EQ(u16(u8(bytes[at]) | u8(bytes[at + 1]) << 8), ps1_gpu->vram[16 * gpu::vram_width + 32]);

    // A missing folder is reported through the reason and is not created.
    EXPECT_FALSE(v->save_vram(dir.file("missing/folder/vram.bin"), &why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
}

}  // namespace

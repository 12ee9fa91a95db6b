/*
 * Checks the host keyboard's polled state and the event filter that feeds it from Qt. Key events
 * change the live state, and poll() takes it over, after which key_down(), key_pressed() and
 * key_repeat() answer from that poll. The keyboard has to be initialised and acquired first, or
 * its keys read as up. The first group of tests writes the live state directly, while the filter
 * tests send events to a plain object standing for the window.
 */
#include "src/win/keyboard.h"

#include <gtest/gtest.h>

#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>

#include <memory>
#include <vector>

#include "platform/memory_stream.h"
#include "src/scan_codes.h"
#include "src/win/key_codes.h"
#include "src/win/key_filter.h"

namespace {

std::vector<u8> bytes_of(const memory_output_stream& s) { return {s.data(), s.data() + s.length()}; }

class keyboard_state : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kb.init());
        ASSERT_TRUE(kb.acquire());
    }
    host_keyboard kb;
};

// A held key repeats at once, again 8 polls later and then every 3. Sixteen polls cover 0 to 15,
// so the next repeat, at 17, is not reached.
TEST_F(keyboard_state, held_key_is_pressed_once_and_repeats_at_8_11_14) {
    kb.live[dik_a] = 0x80;
    std::vector<int> repeats, presses;
    for (int poll = 0; poll < 16; ++poll) {
        kb.poll(nullptr);
        EXPECT_EQ(kb.key_down(dik_a), 0x80);
        if (kb.key_pressed(dik_a))
            presses.push_back(poll);
        if (kb.key_repeat(dik_a))
            repeats.push_back(poll);
    }
    EXPECT_EQ(presses, std::vector<int>{0});
    EXPECT_EQ(repeats, (std::vector<int>{0, 8, 11, 14}));

    // Released, then pressed again: the count starts over.
    kb.live[dik_a] = 0;
    // The release needs a poll of its own. Without it, the keyboard would see one unbroken hold
    // and go on counting.
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_repeat(dik_a), 0);
    kb.live[dik_a] = 0x80;
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_repeat(dik_a), 1);
}

TEST_F(keyboard_state, acquisition) {
    EXPECT_FALSE(kb.acquire());  // already
    kb.live[dik_space] = 0x80;
    EXPECT_TRUE(kb.unacquire());
    EXPECT_FALSE(kb.unacquire());
    // While unacquired, keys read as up although the live state still has the key down. After
    // acquiring again, that same key shows without a new press.
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_space), 0);
    EXPECT_TRUE(kb.acquire());
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_space), 0x80);
    EXPECT_EQ(kb.key_down(300), 0);  // out of range: up

    // Without init() there is nothing to acquire, and polling leaves the keys up.
    host_keyboard absent;
    EXPECT_FALSE(absent.acquire());
    absent.live[dik_space] = 0x80;
    absent.poll(nullptr);
    EXPECT_EQ(absent.key_down(dik_space), 0);
}

// A snapshot is a 32-bit length, low byte first, then runs over the 256 keys. The top bit of a run
// says down and the low seven bits give its length, at most 127. With no key down, that makes 127
// + 127 + 2. With key 1 down it is one up, one down, then 127 + 127 up.
TEST_F(keyboard_state, snapshot_runs) {
    struct {
        std::vector<u8> down;
        std::vector<u8> expected;
    } cases[] = {
        {{}, {3, 0, 0, 0, 127, 127, 2}},
        {{1}, {4, 0, 0, 0, 0x01, 0x81, 127, 127}},
        {{0, 255}, {4, 0, 0, 0, 0x81, 127, 127, 0x81}},
    };
    for (const auto& t : cases) {
        kb.live.fill(0);
        for (u8 k : t.down)
            kb.live[k] = 0x80;
        memory_output_stream out;
        kb.poll(&out);
        EXPECT_EQ(bytes_of(out), t.expected);
    }
    std::array<u8, 256> all;
    all.fill(0x80);
    kb.live = all;
    memory_output_stream out;
    // The comma makes the poll run first and asserts the result of write_state(). All keys down
    // gives runs of 127, 127 and 2 with the top bit set.
    ASSERT_TRUE((kb.poll(nullptr), kb.write_state(out)));
    EXPECT_EQ(bytes_of(out), (std::vector<u8>{3, 0, 0, 0, 0xff, 0xff, 0x82}));
}

TEST(key_codes, native_codes_to_scan_codes) {
    struct {
        u32 evdev;
        u8 dik;
    } cases[] = {
        {1, dik_escape},   {30, dik_a},          {42, dik_lshift},  {54, dik_rshift},
        {29, dik_lcontrol}, {97, dik_rcontrol},  {56, 0x38},        {100, 0xb8},
        {96, dik_numpadenter}, {98, dik_divide}, {103, dik_up},     {108, dik_down},
        {105, dik_left},   {106, dik_right},     {104, dik_prior},  {109, dik_next},
        {87, dik_f11},     {88, dik_f12},        {82, dik_numpad0}, {111, 0xd3},
        {84, 0},           {240, 0},             {1000, 0},
    };
    for (const auto& t : cases) {
        EXPECT_EQ(dik_from_evdev(t.evdev), t.dik) << "evdev " << t.evdev;
        // Native codes are the evdev codes plus 8.
        EXPECT_EQ(dik_from_native(t.evdev + 8), t.dik) << "native " << t.evdev + 8;
    }
    // Below 8 there is no evdev code to go back to, so the answer is 0, as for keys without a scan
    // code.
    EXPECT_EQ(dik_from_native(3), 0);
}

// The filter sees the events Qt would deliver to the window.
class key_filter_test : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A process can have a single application object, so one that already exists is used. The
        // offscreen platform lets the tests run without a display.
        if (!QGuiApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            // Static because Qt keeps referring to argc and argv for as long as the application
            // lives.
            static int argc = 1;
            static char name[] = "test_win";
            static char* argv[] = {name, nullptr};
            app = new QGuiApplication(argc, argv);
        }
    }

    void SetUp() override {
        kb.init();
        kb.acquire();
        filter = std::make_unique<key_filter>(kb);
        filter->watch(&window);
    }

    void key(QEvent::Type type, u32 evdev, bool repeat = false) {
        // The Qt key is left unknown, so the filter can tell keys apart only by the native code.
        QKeyEvent e(type, Qt::Key_unknown, Qt::NoModifier, evdev + 8, 0, 0, QString(), repeat);
        QCoreApplication::sendEvent(&window, &e);
    }

    static QGuiApplication* app;
    host_keyboard kb;
    QObject window;
    // Declared last, so it is destroyed while the keyboard and window it works with still exist.
    std::unique_ptr<key_filter> filter;
};

QGuiApplication* key_filter_test::app = nullptr;

TEST_F(key_filter_test, keys_down_and_up_by_native_code) {
    key(QEvent::KeyPress, 42);   // left shift
    key(QEvent::KeyPress, 97);   // right control
    key(QEvent::KeyPress, 100);  // right alt
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_lshift), 0x80);
    EXPECT_EQ(kb.key_down(dik_rshift), 0);
    EXPECT_EQ(kb.key_down(dik_rcontrol), 0x80);
    EXPECT_EQ(kb.key_down(dik_lcontrol), 0);
    EXPECT_EQ(kb.key_down(0xb8), 0x80);
    EXPECT_EQ(kb.key_down(0x38), 0);

    key(QEvent::KeyRelease, 42);
    key(QEvent::KeyPress, 54);
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_lshift), 0);
    EXPECT_EQ(kb.key_pressed(dik_rshift), 1);
}

// A tap shorter than a frame: pressed and released between two polls.
TEST_F(key_filter_test, a_tap_between_polls_is_seen_by_the_next_poll) {
    kb.poll(nullptr);
    key(QEvent::KeyPress, 59);  // F1
    key(QEvent::KeyRelease, 59);
    // The release came before this poll, so the live state alone would show the key as up. The tap
    // has to be remembered until one poll has reported it.
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_f1), 0x80);
    EXPECT_EQ(kb.key_pressed(dik_f1), 1);
    EXPECT_EQ(kb.key_repeat(dik_f1), 1);
    kb.poll(nullptr);  // and only by that one
    EXPECT_EQ(kb.key_down(dik_f1), 0);

    // A tap lost to the focus does not come back.
    key(QEvent::KeyPress, 59);
    key(QEvent::KeyRelease, 59);
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    // Losing the window drops the remembered tap too, not just the keys still held.
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_f1), 0);
}

TEST_F(key_filter_test, auto_repeats_are_skipped) {
    key(QEvent::KeyPress, 30);
    kb.poll(nullptr);
    // A held key repeats as release and press pairs flagged auto-repeat.
    key(QEvent::KeyRelease, 30, true);
    key(QEvent::KeyPress, 30, true);
    key(QEvent::KeyRelease, 30, true);
    // The last event was a flagged release. Had it counted, the key would now read as up.
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_a), 0x80);
    EXPECT_EQ(kb.key_pressed(dik_a), 0);
}

TEST_F(key_filter_test, losing_the_focus_releases_every_key) {
    key(QEvent::KeyPress, 30);
    key(QEvent::KeyPress, 57);
    // With this reason the window stays active, so held keys must survive.
    QFocusEvent tab(QEvent::FocusOut, Qt::TabFocusReason);
    QCoreApplication::sendEvent(&window, &tab);  // focus moving inside the window
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_a), 0x80);

    QFocusEvent away(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(&window, &away);
    kb.poll(nullptr);
    for (u32 code = 0; code < 256; ++code)
        ASSERT_EQ(kb.key_down(code), 0) << code;

    key(QEvent::KeyPress, 30);
    // The window being deactivated releases the keys by itself, without a focus event.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&window, &deactivate);
    kb.poll(nullptr);
    EXPECT_EQ(kb.key_down(dik_a), 0);
}

}  // namespace

/*
 * Drives the host's joystick layer over a fake backend whose pads the tests set directly. Pads are
 * put into the backend before init(), which lists them and hands them to the slots; acquire_all()
 * then lets poll() read them. Axes and held buttons are reported from the poll before the latest
 * one, so many tests poll twice before they look. Other tests cover the hat conversions, the state
 * snapshot, rumble and failures of the backend.
 */
#include "src/win/joystick.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/memory_stream.h"
#include "fake_joystick.h"

namespace {

class joystick_test : public testing::Test {
protected:
    // Each pad gets its own first GUID byte, counting from 1. The pads have to be in the backend
    // before init() looks for them. Two slots are made whatever the number of pads.
    void start(int pads) {
        for (int i = 0; i < pads; ++i)
            backend.pads.push_back(make_pad(u8(i + 1), "pad"));
        joy.init(backend, 2);
        joy.acquire_all();
    }
    void TearDown() override { joy.shutdown(); }

    // Declared before joy, so it is destroyed after it and outlives the object that refers to it.
    fake_backend backend;
    host_joysticks joy;
};

TEST_F(joystick_test, one_controller_two_slots) {
    start(1);
    ASSERT_NE(joy.current_device(0), nullptr);
    EXPECT_EQ(joy.current_device(0)->guid[0], 1);
    EXPECT_EQ(joy.current_device(1), nullptr);
    // A slot number past the two that exist answers like an empty slot.
    EXPECT_EQ(joy.current_device(7), nullptr);
    EXPECT_EQ(joy.axis_count(0), 3u);
    EXPECT_EQ(joy.button_count(0), 12u);
    EXPECT_EQ(joy.button_count(1), 0u);
    EXPECT_FALSE(joy.button_down(1, 0));
    EXPECT_EQ(joy.axis(1, 0), 0.0f);
}

TEST_F(joystick_test, identical_controllers_told_apart_by_index) {
    backend.pads = {make_pad(5, "first"), make_pad(5, "second"), make_pad(6, "other")};
    joy.init(backend, 2);
    // The GUID is 5 followed by zeros. The index counts only the pads with that GUID, in the
    // backend's order, so index 2 finds nothing although there are three pads.
    u8 guid[16] = {5};
    ASSERT_NE(joy.find_device(guid, 0), nullptr);
    EXPECT_EQ(joy.find_device(guid, 0)->name, "first");
    EXPECT_EQ(joy.find_device(guid, 1)->name, "second");
    EXPECT_EQ(joy.find_device(guid, 2), nullptr);
    // The list runs newest first, and the slots take it in that order.
    EXPECT_EQ(joy.device_list()->name, "other");
    EXPECT_EQ(joy.current_device(0)->name, "other");
    EXPECT_EQ(joy.current_device(1)->name, "second");
    // Two slots take "other" and "second". The third pad gets no slot and so is not opened.
    EXPECT_FALSE(backend.pads[0].is_open);

    // Giving a slot another device closes the one it had and opens the new one; choosing null just
    // closes it.
    joy.select_device(1, joy.find_device(guid, 0));
    EXPECT_TRUE(backend.pads[0].is_open);
    EXPECT_FALSE(backend.pads[1].is_open);
    joy.select_device(1, nullptr);
    EXPECT_EQ(joy.current_device(1), nullptr);
    EXPECT_FALSE(backend.pads[0].is_open);
}

TEST_F(joystick_test, axes_across_their_range) {
    start(1);
    fake_pad& p = backend.pads[0];
    // The second axis runs from 0 to 255, so 255 is its upper end and maps to 1. The first uses
    // the full signed 16-bit range.
    p.axes = {-32768, 255, 100};
    joy.poll(nullptr);
    joy.poll(nullptr);
    EXPECT_FLOAT_EQ(joy.axis(0, 0), -1.0f);
    EXPECT_FLOAT_EQ(joy.axis(0, 1), 1.0f);
    EXPECT_EQ(joy.axis(0, 2), 0.0f);  // no range: centred
    EXPECT_EQ(joy.axis(0, 3), 0.0f);  // no such axis
    EXPECT_EQ(joy.axis(0, -1), 0.0f);
    p.axes = {32767, 0, 100};
    joy.poll(nullptr);
    joy.poll(nullptr);
    EXPECT_FLOAT_EQ(joy.axis(0, 0), 1.0f);
    EXPECT_FLOAT_EQ(joy.axis(0, 1), -1.0f);
}

// Angles are hundredths of a degree clockwise from up, so right is 9000. Opposite directions
// together count as centred, which is 0xffffffff.
TEST(joystick_hat, angles_and_directions) {
    using b = joystick_backend;
    struct {
        u8 bits;
        u32 angle;
        bool up, down, left, right;
    } cases[] = {
        {0, 0xffffffff, false, false, false, false},
        {b::hat_up, 0, true, false, false, false},
        {b::hat_up | b::hat_right, 4500, true, false, false, true},
        {b::hat_right, 9000, false, false, false, true},
        {b::hat_down | b::hat_right, 13500, false, true, false, true},
        {b::hat_down, 18000, false, true, false, false},
        {b::hat_down | b::hat_left, 22500, false, true, true, false},
        {b::hat_left, 27000, false, false, true, false},
        {b::hat_up | b::hat_left, 31500, true, false, true, false},
        {b::hat_up | b::hat_down, 0xffffffff, false, false, false, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(int(t.bits));
        EXPECT_EQ(hat_angle(t.bits), t.angle);
        fake_backend backend;
        backend.pads.push_back(make_pad(1, "pad"));
        backend.pads[0].hats = {t.bits};
        host_joysticks joy;
        joy.init(backend, 1);
        joy.acquire_all();
        joy.poll(nullptr);
        joy.poll(nullptr);
        // Hat directions are asked for as button codes with the top bit set. The low digits 1 to 4
        // stand for up, down, left and right, and 5 is no direction.
        EXPECT_EQ(joy.button_down(0, s32(0x80010001u)), t.up);
        EXPECT_EQ(joy.button_down(0, s32(0x80010002u)), t.down);
        EXPECT_EQ(joy.button_down(0, s32(0x80010003u)), t.left);
        EXPECT_EQ(joy.button_down(0, s32(0x80010004u)), t.right);
        EXPECT_FALSE(joy.button_down(0, s32(0x80010005u)));
    }
    s32 x, y;
    // At 45 degrees both parts have the same size, 32767 * 0.7071 or about 23170. Up is negative
    // y.
    hat_vector(4500, &x, &y);
    EXPECT_EQ(x, 23170);
    EXPECT_EQ(y, -23170);
}

// The polls see up, down, up, up. button_down() gives the state one poll late, while
// button_pressed() is true when the latest poll has the button down and the one before had it up.
TEST_F(joystick_test, buttons_lag_one_poll_and_pressed_fires_on_the_press) {
    start(1);
    fake_pad& p = backend.pads[0];
    joy.poll(nullptr);
    p.buttons[3] = true;
    joy.poll(nullptr);  // the press, latest poll
    EXPECT_FALSE(joy.button_down(0, 3));
    EXPECT_TRUE(joy.button_pressed(0, 3));
    p.buttons[3] = false;
    joy.poll(nullptr);  // released in the latest poll
    EXPECT_TRUE(joy.button_down(0, 3));
    EXPECT_FALSE(joy.button_pressed(0, 3));
    joy.poll(nullptr);
    EXPECT_FALSE(joy.button_down(0, 3));
    EXPECT_FALSE(joy.button_down(0, 40));  // beyond the buttons
}

TEST_F(joystick_test, unacquired_reads_nothing) {
    start(1);
    backend.pads[0].buttons[0] = true;
    backend.pads[0].axes[0] = 32767;
    // Stores the press as the latest state. Without the clearing on unacquire, the next poll would
    // move it to where button_down() and axis() read.
    joy.poll(nullptr);
    joy.unacquire_all();
    joy.poll(nullptr);
    EXPECT_FALSE(joy.button_down(0, 0));
    EXPECT_EQ(joy.axis(0, 0), 0.0f);
}

TEST_F(joystick_test, state_snapshot_is_80_bytes_a_slot) {
    start(1);
    backend.pads[0].axes[0] = -2;
    backend.pads[0].buttons[1] = true;
    backend.pads[0].hats[0] = joystick_backend::hat_right;
    memory_output_stream out;
    // The snapshot holds the state just read, so one poll is enough here.
    joy.poll(&out);
    ASSERT_EQ(out.length(), 160u);
    const u8* d = out.data();
    // The axis is a 32-bit value, low byte first: -2 is fe ff ff ff.
    EXPECT_EQ(d[0], 0xfe);
    EXPECT_EQ(d[3], 0xff);
    // Hats start at byte 32 with four bytes each, and buttons at byte 48 with one byte each, 0x80
    // when down. The second slot's block begins at byte 80.
    EXPECT_EQ(d[32] | d[33] << 8, 9000);
    EXPECT_EQ(d[36], 0xff);  // second hat: centred
    EXPECT_EQ(d[48], 0);
    EXPECT_EQ(d[49], 0x80);
    EXPECT_EQ(d[80 + 32], 0xff);  // empty slot: hats centred
}

TEST_F(joystick_test, rumble_renewed_while_on) {
    backend.pads.push_back(make_pad(1, "pad"));
    backend.pads[0].rumble = true;
    joy.init(backend, 2);
    EXPECT_TRUE(joy.has_force_feedback(0));
    EXPECT_FALSE(joy.has_force_feedback(1));
    auto& sent = backend.pads[0].rumbles;

    joy.set_rumble(0, 1.0f);  // not acquired: nothing
    EXPECT_TRUE(sent.empty());
    joy.acquire_all();
    joy.set_rumble(0, 0.5f);
    ASSERT_EQ(sent.size(), 1u);
    // Half of 65535 is 32767.5, cut to 32767.
    EXPECT_EQ(sent[0], 32767);
    joy.poll(nullptr);
    joy.poll(nullptr);
    // One from set_rumble() and one from each poll. After the strength goes to 0, a single 0 is
    // sent and polls add nothing.
    EXPECT_EQ(sent.size(), 3u);
    joy.set_rumble(0, 0.0f);
    joy.poll(nullptr);
    EXPECT_EQ(sent, (std::vector<u16>{32767, 32767, 32767, 0}));

    joy.set_rumble(0, 1.0f);
    joy.unacquire_all();  // stops it
    EXPECT_EQ(sent.back(), 0);
    joy.poll(nullptr);
    // Four sent so far, then the new strength and the stop. The poll after unacquiring sends
    // nothing.
    EXPECT_EQ(sent.size(), 6u);

    joy.set_rumble(1, 1.0f);  // empty slot
    joy.set_rumble(9, 1.0f);
}

TEST_F(joystick_test, library_errors_are_printed_with_its_text) {
    backend.pads.push_back(make_pad(1, "pad"));
    backend.pads[0].opens = false;
    // Messages go to standard output, so it is captured around init(), where the device is opened.
    testing::internal::CaptureStdout();
    joy.init(backend, 2);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("src/win/joystick."), std::string::npos);
    EXPECT_NE(out.find(": 'SDL_JoystickOpen' returned no such device\n"), std::string::npos);
    EXPECT_NE(joy.current_device(0), nullptr);  // chosen, but without a device to read
    EXPECT_EQ(joy.axis_count(0), 0u);
    EXPECT_FALSE(joy.button_down(0, 0));
}

TEST(joystick_start, a_backend_that_fails_leaves_empty_slots) {
    fake_backend backend;
    backend.pads.push_back(make_pad(1, "pad"));
    backend.starts = false;
    host_joysticks joy;
    testing::internal::CaptureStdout();
    joy.init(backend, 2);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("returned no such device"), std::string::npos);
    EXPECT_EQ(joy.device_list(), nullptr);
    EXPECT_EQ(joy.current_device(0), nullptr);
    joy.acquire_all();
    joy.poll(nullptr);
    // With no started backend, poll() must not ask it for an update.
    EXPECT_EQ(backend.updates, 0);
    EXPECT_FALSE(joy.button_down(0, 0));
}

}  // namespace

/*
 * Drives the four pad models through their byte exchange and compares the answers with fixed
 * transcripts. The fixture installs a fake host as the global input source; a test sets keys, axes
 * or the mouse there and fills the binding table, and update() turns these into the button word
 * and stick bytes that a poll sends back. begin() opens a poll, and transfer() trades one byte at
 * a time until it returns false. Buttons are active low: 0xffff means nothing is pressed.
 * Configuration sent in one poll stays in the pad, so the order of polls within a test matters.
 */
#include "src/pad.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "platform/state_stream.h"
#include "src/host_input.h"
#include "support/state_bytes.h"

namespace {

// A host whose keys, joystick inputs and mouse the test sets.
struct fake_host : host_input {
    // Lookups go through operator[], which inserts false or 0.0f for an entry the test never set,
    // so unset inputs count as released and centred.
    std::map<s32, bool> keys;
    std::map<std::pair<s32, s32>, bool> buttons;
    std::map<std::pair<s32, s32>, float> axes;
    // Slot and strength in call order, so a test can check both how many requests came and what
    // they held.
    std::vector<std::pair<s32, float>> rumble;
    s32 mouse_x = 0, mouse_y = 0;
    bool mouse[3] = {};
    int cursor_sets = 0, cursor_resets = 0;

    bool keyboard_key_down(s32 code) override { return keys[code]; }
    float joystick_axis(s32 slot, s32 axis) override { return axes[{slot, axis}]; }
    bool joystick_button_down(s32 slot, s32 code) override { return buttons[{slot, code}]; }
    void joystick_set_rumble(s32 slot, float strength) override { rumble.push_back({slot, strength}); }
    void mouse_position(s32* x, s32* y) override { *x = mouse_x, *y = mouse_y; }
    bool mouse_button_down(mouse_button b) override { return mouse[b]; }
    void set_window_cursor(u32 cursor, bool) override { cursor_sets += cursor == cross_cursor; }
    void reset_window_cursor() override { ++cursor_resets; }
};

// The host pointer is global, so the destructor clears it before host is destroyed. Pads made in a
// test body are gone by then, which lets a GunCon still reach the host to reset the cursor.
struct pad_test : ::testing::Test {
    fake_host host;
    pad_bindings bindings{};
    pad_test() { set_host_input(&host); }
    ~pad_test() override { set_host_input(nullptr); }

    // The caller owns the pad. An index past the last model gives an empty pointer.
    std::unique_ptr<pad_device> make(u32 type) {
        return std::unique_ptr<pad_device>(create_pad(bindings.data(), type));
    }
};

// When the pad ends the poll, answers has one entry more than bytes_taken, because the byte that
// gets false back is answered but not counted. When the sent bytes run out first, the two are
// equal.
struct exchange {
    std::vector<u8> answers;
    int bytes_taken = 0;  // transfers that returned true
};

// One poll as the SIO plays it: the select byte, then each command byte.
exchange poll(pad_device& pad, const std::vector<u8>& bytes) {
    exchange e;
    EXPECT_TRUE(pad.begin(0x01));
    for (u8 b : bytes) {
        // No transcript here contains 0xee, so a transfer that returns without writing its answer
        // shows up in the comparison.
        u8 out = 0xee;
        bool more = pad.transfer(b, &out);
        e.answers.push_back(out);
        if (!more)
            break;
        ++e.bytes_taken;
    }
    return e;
}

TEST_F(pad_test, registry_lists_the_four_models_in_order) {
    EXPECT_EQ(pad_type_count(), 4u);
    const char* descriptions[] = {"SCPH-1010: Normal pad", "SCPH-1150: Analog+rumble",
                                  "SCPH-1200: Dualshock", "SCPH-0034: GunCon"};
    const char* ids[] = {"PAD_SCPH1010", "PAD_SCPH1150", "PAD_SCPH1200", "PAD_SCPH0034"};
    const u32 tags[] = {0x50440a01, 0x50449601, 0x5044c801, 0x50442201};
    const bool rumble[] = {false, true, true, false};
    for (u32 i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(pad_type_description(i), descriptions[i]);
        EXPECT_STREQ(pad_type_config_id(i), ids[i]);
        EXPECT_EQ(pad_type_has_rumble(i), rumble[i]);
        EXPECT_EQ(pad_type_index(tags[i]), s32(i));
        EXPECT_EQ(make(i)->state_tag(), tags[i]);
    }
    // Index 4 is one past the end and gives null or false. The unknown tag differs from the first
    // model's only in its last digit and still gives -1.
    EXPECT_EQ(pad_type_description(4), nullptr);
    EXPECT_EQ(pad_type_config_id(4), nullptr);
    EXPECT_FALSE(pad_type_has_rumble(4));
    EXPECT_EQ(create_pad(bindings.data(), 4), nullptr);
    EXPECT_EQ(pad_type_index(0x50440a02), -1);
}

TEST_F(pad_test, each_model_answers_a_state_read_with_its_transcript) {
    bindings[pad_cross].key = 0x2c;
    bindings[pad_start].key = 0x1c;
    bindings[pad_lstick_x] = {-1, 0, 0, input_axis};
    host.keys[0x2c] = true;
    host.keys[0x1c] = true;
    // An axis at 1.0f becomes 255. It is the seventh byte of both analog replies because the right
    // stick's two bytes go out before the left's.
    host.axes[{0, 0}] = 1.0f;
    host.mouse_x = 320, host.mouse_y = 240;
    // Cross is bit 14, Start bit 3: 0xffff & ~0x4008 = 0xbff7.
    struct row {
        u32 type;
        std::vector<u8> answers;
    } rows[] = {
        {0, {0x41, 0x5a, 0xf7, 0xbf}},
        {1, {0x53, 0x5a, 0xf7, 0xbf, 128, 128, 255, 128}},
        {2, {0x73, 0x5a, 0xf7, 0xbf, 128, 128, 255, 128}},
        {3, {0x63, 0x5a, 0xf7, 0xbf, 0x00, 0x01, 0x88, 0x00}},
    };
    // Each model is sent eight bytes. The digital pad stops after four answers; the others use all
    // eight, and the GunCon puts the pointer where the sticks would be, low byte first: 0x0100 =
    // 256 and 0x0088 = 136.
    for (const row& r : rows) {
        SCOPED_TRACE(r.type);
        auto pad = make(r.type);
        pad->update();
        exchange e = poll(*pad, {0x42, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(e.answers, r.answers);
        EXPECT_EQ(e.bytes_taken, int(r.answers.size()) - 1);  // the last one ends the transfer
    }
}

TEST_F(pad_test, unknown_commands_end_the_transfer_with_zero) {
    for (u32 type : {0u, 1u, 2u}) {
        SCOPED_TRACE(type);
        auto pad = make(type);
        // The pad returns false on 0x99 itself, so the second byte is never sent.
        exchange e = poll(*pad, {0x99, 0});
        EXPECT_EQ(e.answers, std::vector<u8>{0});
        EXPECT_EQ(e.bytes_taken, 0);
    }
    auto pad = make(0);
    EXPECT_FALSE(pad->begin(0x81));
}

TEST_F(pad_test, stick_bytes_follow_the_axis_and_its_direction) {
    // The fields are key, code, slot and type: no key (-1), axis 3 of slot 1, which is the entry
    // {1, 3} in host.axes.
    bindings[pad_rstick_x] = {-1, 3, 1, input_axis};
    bindings[pad_rstick_y] = {-1, 3, 1, input_axis_inverted};
    bindings[pad_lstick_x] = {-1, 4, 1, input_button};  // not an axis type: centred
    auto pad = make(1);
    // The bytes fit 128 + 127 * axis and 128 - 127 * axis, cut to whole numbers: at 0.5f, 191.5
    // gives 191 and 64.5 gives 64. The axis is held to -1..1, so 7.0f gives the same bytes as
    // 1.0f.
    struct { float axis; u8 plain, inverted; } cases[] = {
        {-1.0f, 1, 255}, {0.0f, 128, 128}, {1.0f, 255, 1}, {0.5f, 191, 64}, {7.0f, 255, 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.axis);
        host.axes[{1, 3}] = c.axis;
        host.axes[{1, 4}] = c.axis;
        pad->update();
        EXPECT_EQ(pad->sticks[0], c.plain);
        EXPECT_EQ(pad->sticks[1], c.inverted);
        // Left x stays centred although axis 4 moves along with axis 3, and left y still has its
        // zeroed binding.
        EXPECT_EQ(pad->sticks[2], 128);
        EXPECT_EQ(pad->sticks[3], 128);
    }
}

TEST_F(pad_test, key_and_joystick_each_press_an_input) {
    bindings[pad_circle] = {0x1f, 2, 0, input_button};
    bindings[pad_up] = {-1, joystick_hat_up, 0, input_button};
    bindings[pad_l1] = {-1, 5, 0, input_axis_positive};
    bindings[pad_r1] = {-1, 5, 0, input_axis_negative};
    auto pad = make(0);
    // Circle clears 0x2000, L1 0x0400 and R1 0x0800. Key and button together clear circle's bit
    // just as one of them does, so with L1 the word is 0xffff & ~0x2400 = 0xdbff. L1 and R1 share
    // one axis and are told apart by its sign.
    struct { bool key, button; float axis; u16 buttons; } cases[] = {
        {false, false, 0.0f, 0xffff},
        {true, false, 0.0f, 0xdfff},
        {false, true, 0.0f, 0xdfff},
        {true, true, 0.6f, 0xdbff},   // circle and L1
        {false, false, -0.6f, 0xf7ff},  // R1
        {false, false, 0.5f, 0xffff},  // not beyond the half
    };
    for (auto& c : cases) {
        host.keys[0x1f] = c.key;
        host.buttons[{0, 2}] = c.button;
        host.axes[{0, 5}] = c.axis;
        pad->update();
        EXPECT_EQ(pad->buttons, c.buttons) << c.key << c.button << c.axis;
    }
    // The last case left circle released and the axis at 0.5f, so the hat alone clears bit 4.
    host.buttons[{0, joystick_hat_up}] = true;
    pad->update();
    EXPECT_EQ(pad->buttons, 0xffef);
}

TEST_F(pad_test, dualshock_mode_byte_follows_its_configuration) {
    scph1200_pad pad(bindings.data());
    // A new pad starts out analog, which is mode byte 0x73, the first answer of a poll.
    EXPECT_EQ(poll(pad, {0x42, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0x73);
    // Digital and unlocked.
    poll(pad, {0x44, 0, 0x00, 0x02, 0, 0, 0, 0});
    EXPECT_FALSE(pad.analog);
    EXPECT_FALSE(pad.locked);
    EXPECT_EQ(poll(pad, {0x42, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0x41);
    // Motor mapping changes the mode byte at once: 0x4d itself is already answered with 0xe3, and
    // later state reads of the digital pad keep that value.
    EXPECT_EQ(poll(pad, {0x4d, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}).answers[0], 0xe3);
    EXPECT_EQ(poll(pad, {0x42, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0xe3);
    // Into configuration mode; every answer is then 0xf3 until a state read.
    poll(pad, {0x43, 0, 1, 0, 0, 0, 0, 0});
    EXPECT_TRUE(pad.config_mode);
    EXPECT_EQ(poll(pad, {0x45, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0xf3);
    // The state read is answered with 0xe3, not 0xf3, and ends configuration mode.
    EXPECT_EQ(poll(pad, {0x42, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0xe3);
    EXPECT_FALSE(pad.config_mode);
    // Analog and locked.
    poll(pad, {0x44, 0, 0x01, 0x03, 0, 0, 0, 0});
    EXPECT_TRUE(pad.analog);
    EXPECT_TRUE(pad.locked);
    EXPECT_EQ(poll(pad, {0x42, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0x73);

    // With this global set, 0x45 is answered with 0xf3 without a 0x43 before it, while a state
    // read keeps 0x73. It must be put back for the tests that follow; the EXPECT_ macros do not
    // return early, so the reset below is reached.
    pads_on_ps2 = true;
    EXPECT_EQ(poll(pad, {0x45, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0xf3);
    EXPECT_EQ(poll(pad, {0x42, 0, 0, 0, 0, 0, 0, 0}).answers[0], 0x73);
    pads_on_ps2 = false;
}

TEST_F(pad_test, dualshock_configuration_replies) {
    scph1200_pad pad(bindings.data());
    // The rows run in order on one pad. For 0x46 and 0x4c the third sent byte picks the reply, and
    // an unknown value such as 9 gives zeros. 0x4d answers with the mapping held before it: six
    // 0xff at first, then the 0, 1, 0xff... that the row above stored.
    struct { std::vector<u8> sent, answers; } rows[] = {
        {{0x45, 0, 0, 0, 0, 0, 0, 0}, {0x73, 0x5a, 1, 2, 1, 2, 1, 0}},
        {{0x46, 0, 1, 0, 0, 0, 0, 0}, {0x73, 0x5a, 0, 0, 1, 1, 1, 0x18}},
        {{0x46, 0, 0, 0, 0, 0, 0, 0}, {0x73, 0x5a, 0, 0, 1, 2, 0, 10}},
        {{0x47, 0, 0, 0, 0, 0, 0, 0}, {0x73, 0x5a, 0, 0, 2, 0, 1, 0}},
        {{0x4c, 0, 1, 0, 0, 0, 0, 0}, {0x73, 0x5a, 0, 0, 0, 7, 0, 0}},
        {{0x4c, 0, 9, 0, 0, 0, 0, 0}, {0x73, 0x5a, 0, 0, 0, 0, 0, 0}},
        {{0x4d, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}, {0x73, 0x5a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {{0x4d, 0, 0, 1, 0xff, 0xff, 0xff, 0xff}, {0x73, 0x5a, 0, 1, 0xff, 0xff, 0xff, 0xff}},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.sent));
        EXPECT_EQ(poll(pad, r.sent).answers, r.answers);
    }
}

TEST_F(pad_test, rumble_strengths_go_to_the_first_bindings_slot) {
    bindings[0].slot = 1;
    scph1150_pad analog(bindings.data());
    // 0x40 followed by 0x01 asks for full strength. With 0x00 in the first place the pad still
    // makes a request, of 0.0f, which stops the motor.
    poll(analog, {0x42, 0, 0x40, 0x01, 0, 0, 0, 0});
    poll(analog, {0x42, 0, 0x00, 0x01, 0, 0, 0, 0});
    ASSERT_EQ(host.rumble.size(), 2u);
    EXPECT_EQ(host.rumble[0], (std::pair<s32, float>{1, 1.0f}));
    EXPECT_EQ(host.rumble[1], (std::pair<s32, float>{1, 0.0f}));

    host.rumble.clear();
    scph1200_pad dual(bindings.data());
    poll(dual, {0x42, 0, 0xff, 0xff, 0, 0, 0, 0});  // analog, motors not on: nothing
    EXPECT_TRUE(host.rumble.empty());
    // Mapping 0 and 1 turns the motors on, so the next state read makes a single request, its 0xff
    // scaled to about 1.0f.
    poll(dual, {0x4d, 0, 0, 1, 0xff, 0xff, 0xff, 0xff});
    poll(dual, {0x42, 0, 0x01, 0xff, 0, 0, 0, 0});
    ASSERT_EQ(host.rumble.size(), 1u);
    EXPECT_NEAR(host.rumble[0].second, 1.0f, 1e-5);

    host.rumble.clear();
    // The mapping is still in place, so the flag alone holds the request back.
    dual.rumble_enabled = false;
    poll(dual, {0x42, 0, 0x01, 0xff, 0, 0, 0, 0});
    EXPECT_TRUE(host.rumble.empty());
}

TEST_F(pad_test, guncon_reports_the_pointer_and_mouse_buttons) {
    {
        // The inner block ends the gun's life before the reset count is checked: its constructor
        // sets the cross cursor and its destructor gives it back.
        guncon gun(bindings.data());
        EXPECT_EQ(host.cursor_sets, 1);
        // The gun reads the mouse without an update(). The position is halved first: x = (160 -
        // 80) * 1.2 + 160 = 256, sent as 0, 1, and y = 120 + 16 = 136.
        host.mouse_x = 320, host.mouse_y = 240;
        exchange e = poll(gun, {0x42, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(e.answers, (std::vector<u8>{0x63, 0x5a, 0xff, 0xff, 0, 1, 136, 0}));  // x 256, y 136
        // Left clears 0x2000 and middle 0x0008, which gives 0xf7, 0xdf with the low byte first.
        // Right, tried alone further down, clears 0x4000.
        host.mouse[host_input::mouse_left] = true;
        host.mouse[host_input::mouse_middle] = true;
        host.mouse_x = 0, host.mouse_y = 1;
        e = poll(gun, {0x42, 0, 0, 0, 0, 0, 0, 0});
        // x = trunc(-80 * 1.2 + 160) = 64, y = 0 + 16.
        EXPECT_EQ(e.answers, (std::vector<u8>{0x63, 0x5a, 0xf7, 0xdf, 64, 0, 16, 0}));
        host.mouse[host_input::mouse_left] = false;
        host.mouse[host_input::mouse_middle] = false;
        host.mouse[host_input::mouse_right] = true;
        e = poll(gun, {0x42, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(e.answers[3], 0xbf);
    }
    EXPECT_EQ(host.cursor_resets, 1);
}

TEST_F(pad_test, state_round_trip_and_foreign_models_ignored) {
    scph1200_pad pad(bindings.data());
    pad.buttons = 0x1234;
    pad.sticks[2] = 7;
    // Makes the pad digital, unlike a newly built one, so the copy can only get this from the
    // loaded state.
    poll(pad, {0x44, 0, 0, 3, 0, 0, 0, 0});
    pad.begin(0x01);
    u8 out;
    pad.transfer(0x43, &out);
    pad.transfer(0x00, &out);  // two bytes into a poll
    std::vector<u8> file = state_file([&](state_writer& w) { pad.save_state(w); });

    scph1200_pad copy(bindings.data());
    ASSERT_TRUE(offer_chunks(file, [&](u32 tag, state_reader& r) { return copy.load_state(tag, r); }));
    EXPECT_EQ(copy.buttons, 0x1234);
    EXPECT_EQ(copy.sticks[2], 7);
    EXPECT_FALSE(copy.analog);
    EXPECT_TRUE(copy.locked);
    // The poll goes on where it stopped.
    copy.transfer(0, &out);
    // The mode byte and 0x5a went out before the save, so the third answer is the low byte of
    // 0x1234.
    EXPECT_EQ(out, 0x34);

    scph1010_pad other(bindings.data());
    EXPECT_FALSE(offer_chunks(file, [&](u32 tag, state_reader& r) { return other.load_state(tag, r); }));

    chunk_builder damaged;
    // The bytes before the position are zeros, so buttons would turn 0 if the fields were stored
    // before the position is checked. The 0x1234 below shows that a refused load changes nothing.
    damaged.u16_(0).zeros(4 + 16).payload.push_back(9);  // position past the reply
    EXPECT_FALSE(offer_chunks(damaged.file(0x5044c801),
                              [&](u32 tag, state_reader& r) { return copy.load_state(tag, r); }));
    EXPECT_EQ(copy.buttons, 0x1234);
}

}  // namespace

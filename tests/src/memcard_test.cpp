/*
 * Drives a memory_card one byte at a time and checks its answers, its in-memory image and the file
 * on disk. A test makes a fresh scratch_dir, constructs a card on a path inside it, and lets
 * play() select the card and feed it a command, collecting one answer per byte sent. The
 * constructor opens or creates the file, so a test that needs particular contents must write them
 * before constructing the card. Frames are 128 bytes and a card has 1024 of them, which gives the
 * 131072 bytes compared throughout.
 */
#include "src/memcard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "platform/state_stream.h"
#include "src/host_display.h"
#include "support/scratch_dir.h"
#include "support/state_bytes.h"

namespace {

using bytes = std::vector<u8>;
namespace fs = std::filesystem;

// A file that cannot be opened gives an empty vector, not an error, so a test that expects a full
// card either checks the size or compares against known contents.
bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// A card file whose byte i is (i * 7 + i / 128) & 0xff.
std::string pattern_card(const scratch_dir& dir, const char* name = "card.mcd") {
    // Adding i / 128 mixes the frame number into the bytes. With i * 7 alone the pattern would
    // repeat every 256 bytes, making frames 0 and 2 identical, and a read from the wrong frame
    // could pass. Frame 1 starts with 0x81 and frame 2 with 0x02.
    std::string text(memory_card::card_bytes, 0);
    for (u32 i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>((i * 7 + i / 128) & 0xff);
    return dir.write(name, text);
}

// What came back from one run of play(). The answer that ends the transfer is in answers but is
// not counted in taken, so a complete read has 139 answers and taken is 138.
struct exchange {
    bytes answers;
    bool ended = false;   // the last byte ended the transfer
    int taken = 0;
};

// Selects the card with 0x81, then sends the bytes until the card ends the transfer or the input
// runs out. Bytes left after the end are not sent. The card is not aborted here, so a command that
// did not end leaves it selected.
exchange play(memory_card& card, const bytes& sent) {
    exchange e;
    EXPECT_TRUE(card.begin(0x81));
    for (u8 b : sent) {
        // A marker value: if transfer() leaves out alone, 0xee shows up among the answers instead
        // of a plausible zero.
        u8 out = 0xee;
        bool more = card.transfer(b, &out);
        e.answers.push_back(out);
        if (!more) {
            e.ended = true;
            break;
        }
        ++e.taken;
    }
    return e;
}

// The bytes a guest sends to write a frame, with the right checksum unless
// told otherwise.
bytes write_command(u16 frame, const bytes& data, int checksum_error = 0) {
    // Command, two zero bytes and the frame number, high byte first, make 5 bytes. The data
    // follows, then the checksum and three zero bytes that only serve to collect the closing
    // answers. With 128 data bytes that is 137 in all, the checksum at index 133.
    bytes sent(5 + data.size() + 4, 0);
    sent[0] = 'W';
    sent[3] = u8(frame >> 8);
    sent[4] = u8(frame);
    // The checksum covers the frame number and the data but not the command byte. For frame 0x0123
    // it starts as 0x01 ^ 0x23 = 0x22.
    u8 x = u8(frame >> 8) ^ u8(frame);
    for (size_t i = 0; i < data.size(); ++i) {
        sent[5 + i] = data[i];
        x ^= data[i];
    }
    // A checksum_error of 0 leaves the checksum right; 0x01 flips its lowest bit.
    sent[5 + data.size()] = u8(x ^ checksum_error);
    return sent;
}

// The step of 3 is odd, so the 128 bytes all differ modulo 256 and a shifted or repeated byte is
// noticed. Seed 0x40 gives 0x40, 0x43, 0x46 and so on.
bytes frame_data(u8 seed) {
    bytes d(128);
    for (u32 i = 0; i < 128; ++i)
        d[i] = u8(seed + 3 * i);
    return d;
}

// Listing the whole directory also catches stray files, such as a temporary one left behind. The
// iteration order is unspecified, so compare only against single-name lists unless the result is
// sorted.
std::vector<std::string> directory_names(const scratch_dir& dir) {
    std::vector<std::string> names;
    for (auto& entry : fs::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    return names;
}

// A new card is formatted: header, 15 free directory frames and an empty
// broken-frame list, each frame sealed by the XOR of its bytes.
TEST(memory_card, missing_file_becomes_a_formatted_card_and_nothing_else) {
    scratch_dir dir;
    std::string path = dir.file("new.mcd");
    memory_card card(path.c_str());
    EXPECT_TRUE(card.file_usable());
    bytes whole = file_bytes(path);
    ASSERT_EQ(whole.size(), 131072u);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"new.mcd"});
    struct frame_case {
        // Both ends are inclusive, and the rows together cover frames 0 to 1023 without a gap.
        u32 first, last;
        bytes start;  // the frame's first bytes; the rest up to the checksum is zero
        u8 checksum;
    } frames[] = {
        {0, 0, {'M', 'C'}, 'M' ^ 'C'},
        {1, 15, {0xa0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff}, 0xa0},
        {16, 35, {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0xff, 0xff}, 0},
        {36, 62, {}, 0},
        {63, 63, {'M', 'C'}, 'M' ^ 'C'},
        {64, 1023, {}, 0},
    };
    for (const frame_case& c : frames)
        for (u32 f = c.first; f <= c.last; ++f) {
            SCOPED_TRACE(f);
            // The checksum is the last byte of the frame, so the expected frame is padded to 127
            // bytes before it is appended.
            bytes frame(whole.begin() + f * 128, whole.begin() + (f + 1) * 128);
            bytes want = c.start;
            want.resize(127, 0);
            want.push_back(c.checksum);
            ASSERT_EQ(frame, want);
        }
    EXPECT_EQ(bytes(card.image(), card.image() + 131072), whole);

    // Names from the settings may separate folders with '\'.
    fs::create_directory(dir.file("cards"));
    memory_card other((dir.path() + "cards\\two.mcd").c_str());
    EXPECT_TRUE(other.file_usable());
    EXPECT_EQ(file_bytes(dir.file("cards/two.mcd")).size(), 131072u);
}

TEST(memory_card, read_transcript_of_frame_0x12_with_checksum) {
    scratch_dir dir;
    std::string path = pattern_card(dir);
    memory_card card(path.c_str());
    bytes sent = {'R', 0, 0, 0x00, 0x12};
    // The read answers 9 bytes before the data, then 128 data bytes, the checksum and the status,
    // so 5 + 134 bytes must be sent to reach the end.
    sent.resize(5 + 134, 0);
    exchange e = play(card, sent);

    bytes whole = file_bytes(path);
    bytes frame(whole.begin() + 0x12 * 128, whole.begin() + 0x13 * 128);
    u8 x = 0x00 ^ 0x12;
    for (u8 b : frame)
        x ^= b;
    bytes expected = {0, 0x5a, 0x5d, 0, 0x00, 0x5c, 0x5d, 0x00, 0x12};
    expected.insert(expected.end(), frame.begin(), frame.end());
    expected.push_back(x);
    expected.push_back('G');
    EXPECT_EQ(e.answers, expected);
    EXPECT_TRUE(e.ended);
    EXPECT_EQ(e.taken, 5 + 133);
}

TEST(memory_card, read_past_the_last_frame_gives_zeros) {
    scratch_dir dir;
    memory_card card(pattern_card(dir).c_str());
    // 0x0400 is 1024, one past the last frame, 1023.
    bytes sent = {'R', 0, 0, 0x04, 0x00};
    sent.resize(5 + 134, 0);
    exchange e = play(card, sent);
    ASSERT_EQ(e.answers.size(), 139u);
    EXPECT_EQ(bytes(e.answers.begin() + 9, e.answers.begin() + 137), bytes(128, 0));
    EXPECT_EQ(e.answers[137], 0x04);  // checksum of the frame number only
    EXPECT_EQ(e.answers[138], 'G');
}

TEST(memory_card, write_reaches_file_and_image) {
    scratch_dir dir;
    std::string path = pattern_card(dir);
    bytes before = file_bytes(path);
    memory_card card(path.c_str());
    bytes data = frame_data(0x40);
    exchange e = play(card, write_command(0x0123, data));
    // Echoes of the previous byte while data and checksum arrive.
    EXPECT_EQ(e.answers[4], 0x01);
    EXPECT_EQ(e.answers[5], 0x23);
    EXPECT_EQ(e.answers[6], data[0]);
    EXPECT_EQ(bytes(e.answers.end() - 3, e.answers.end()), (bytes{0x5c, 0x5d, 'G'}));
    EXPECT_TRUE(e.ended);

    bytes after = file_bytes(path);
    ASSERT_EQ(after.size(), 131072u);
    // Patching the earlier copy and comparing all of it also catches a write that touches any
    // other frame. Frame 0x123 is 291, so the data starts at byte 37248.
    std::copy(data.begin(), data.end(), before.begin() + 0x123 * 128);
    EXPECT_EQ(after, before);
    EXPECT_EQ(bytes(card.image(), card.image() + 131072), before);
}

TEST(memory_card, bad_checksum_answers_N_and_changes_nothing) {
    scratch_dir dir;
    std::string path = pattern_card(dir);
    bytes before = file_bytes(path);
    memory_card card(path.c_str());
    exchange e = play(card, write_command(5, frame_data(1), 0x01));
    EXPECT_EQ(e.answers.back(), 'N');
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(bytes(card.image(), card.image() + 131072), before);
}

TEST(memory_card, write_that_cannot_reach_a_read_only_file_fails_and_changes_nothing) {
    scratch_dir dir;
    std::string path = pattern_card(dir);
    bytes before = file_bytes(path);
    memory_card card(path.c_str());
    // Done after construction so that the card loads normally and only the write fails. Root
    // ignores these mode bits, so the test needs an ordinary user.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    testing::internal::CaptureStdout();
    exchange e = play(card, write_command(5, frame_data(1)));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.answers.back(), memory_card::write_failed);
    EXPECT_NE(printed.find("card: unable to write to " + path), std::string::npos);
    EXPECT_EQ(file_bytes(path), before);
    EXPECT_EQ(bytes(card.image(), card.image() + 131072), before);
}

TEST(memory_card, existing_file_of_the_wrong_size_is_reported_and_never_written) {
    // Too short, one byte too long, and empty: an existing empty file must not be treated like a
    // missing one and formatted.
    for (u32 size : {1000u, 131073u, 0u}) {
        SCOPED_TRACE(size);
        scratch_dir dir;
        std::string path = dir.write("short.mcd", std::string(size, '\x5a'));
        testing::internal::CaptureStdout();
        memory_card card(path.c_str());
        exchange e = play(card, write_command(0, frame_data(9)));
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(card.file_usable());
        EXPECT_NE(printed.find(path), std::string::npos);
        EXPECT_EQ(e.answers.back(), memory_card::write_failed);
        EXPECT_EQ(file_bytes(path), bytes(size, 0x5a));
        // What could be read is what the guest sees.
        u32 seen = size < 131072 ? size : 131072;
        EXPECT_EQ(bytes(card.image(), card.image() + seen), bytes(seen, 0x5a));
        EXPECT_EQ(directory_names(dir), std::vector<std::string>{"short.mcd"});
    }
}

TEST(memory_card, unreadable_path_is_reported_and_not_replaced) {
    scratch_dir dir;
    // A directory in the card's place exists but cannot be used as a card file, unlike a missing
    // path, which would be formatted.
    fs::create_directory(dir.file("card.mcd"));
    testing::internal::CaptureStdout();
    memory_card card(dir.file("card.mcd").c_str());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("card: unable to open"), std::string::npos);
    EXPECT_FALSE(card.file_usable());
    EXPECT_TRUE(fs::is_directory(dir.file("card.mcd")));
    EXPECT_EQ(bytes(card.image(), card.image() + 131072), bytes(131072, 0));

    // Only one stdout capture can be active at a time, so the first has to be collected before
    // this one starts.
    testing::internal::CaptureStdout();
    memory_card nowhere(dir.file("no/such/dir/card.mcd").c_str());
    printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("card: unable to create"), std::string::npos);
    EXPECT_FALSE(nowhere.file_usable());
}

TEST(memory_card, file_removed_while_in_use_is_written_back_whole) {
    scratch_dir dir;
    std::string path = pattern_card(dir);
    bytes expected = file_bytes(path);
    memory_card card(path.c_str());
    fs::remove(path);
    bytes data = frame_data(0x77);
    // The written frame is the last one, yet the file must come back with the other 1023 too,
    // which can only come from the image.
    EXPECT_EQ(play(card, write_command(1023, data)).answers.back(), 'G');
    std::copy(data.begin(), data.end(), expected.begin() + 1023 * 128);
    EXPECT_EQ(file_bytes(path), expected);
    EXPECT_EQ(directory_names(dir), std::vector<std::string>{"card.mcd"});
}

TEST(memory_card, protocol_edges) {
    scratch_dir dir;
    memory_card card(pattern_card(dir).c_str());
    EXPECT_FALSE(card.begin(0x01));
    EXPECT_EQ(card.ack_delay(), 700);
    // An unknown command answers zeros and keeps the selection.
    exchange e = play(card, {'X', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(e.answers, (bytes{0, 0x5a, 0x5d, 0, 0, 0, 0}));
    EXPECT_FALSE(e.ended);
    // Abort returns to idle, where a byte changes nothing and ends.
    card.abort();
    u8 out = 0x33;
    EXPECT_FALSE(card.transfer(0x81, &out));
    EXPECT_EQ(out, 0x33);
}

TEST(memory_card, state_is_an_empty_chunk_and_nothing_loads) {
    scratch_dir dir;
    memory_card card(dir.file("c.mcd").c_str());
    bytes file = state_file([&](state_writer& w) { card.save_state(w); });
    EXPECT_EQ(chunk_tags(file), std::vector<u32>{0});
    EXPECT_FALSE(offer_chunks(file, [&](u32 tag, state_reader& r) { return card.load_state(tag, r); }));
}

// Records each text as "x,y text", so that one string comparison checks both position and label.
struct fake_display : host_display {
    std::vector<std::string> shown;
    bool status_display() override { return true; }
    s32 video_height() override { return 480; }
    void osd_text(s32 x, s32 y, const char* text) override {
        shown.push_back(std::to_string(x) + "," + std::to_string(y) + " " + text);
    }
};

TEST(memory_card, status_display_shows_reads_and_writes) {
    scratch_dir dir;
    memory_card card(dir.file("c.mcd").c_str());
    fake_display display;
    set_host_display(&display);
    bytes read = {'R', 0, 0, 0, 1};
    read.resize(5 + 134);
    play(card, read);
    play(card, write_command(1, frame_data(0)));
    // The display is a local object, so the host pointer must be cleared before it goes out of
    // scope.
    set_host_display(nullptr);
    // One entry per command, although each command takes well over a hundred transfers.
    EXPECT_EQ(display.shown, (std::vector<std::string>{"40,470 MR", "60,470 MW"}));
}

}  // namespace

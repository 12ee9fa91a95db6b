// A PS1 memory card in the second slot of a connector of SIO port 0: the
// whole 128 KB image in memory, every frame the guest writes passed
// straight through to the card file, so the file is always current and
// state files need nothing of the card.
//
// The card file is the raw image: 1024 frames of 128 bytes. A user's file
// is never damaged: one that cannot be read or has the wrong size is
// reported and left alone (the guest then sees what could be read, and its
// writes fail); a new file is made only where none exists, whole, through
// a temporary file and a rename.
#pragma once

#include <memory>
#include <string>

#include "src/sio.h"

class memory_card final : public sio_peripheral {
public:
    static constexpr u32 frame_bytes = 128;
    static constexpr u32 frame_count = 1024;
    static constexpr u32 card_bytes = frame_bytes * frame_count;  // 131072
    static constexpr s32 card_ack_delay = 700;
    static constexpr u8 select_byte = 0x81;
    // The last byte of a write: stored, bad checksum, not stored.
    static constexpr u8 write_good = 'G';
    static constexpr u8 write_bad_checksum = 'N';
    static constexpr u8 write_failed = 0xff;

    explicit memory_card(const char* path);

    // The image of a card as the console's own format leaves it: the "MC"
    // header frame, 15 free directory frames, an empty broken-frame list
    // and the header again in the write-test frame; everything else zero.
    static void format_image(u8* image);

    // What was found wrong with the file when the card was made (the one
    // that matters most); the file itself is never changed because of it.
    enum class file_problem {
        none,
        wrong_size,    // not 131072 bytes: left out, writes fail
        cannot_write,  // cannot be made, read or written: writes fail
    };
    file_problem problem() const { return problem_; }

    const std::string& path() const { return file_path; }
    // The file takes the guest's writes (it was read whole, or made here).
    bool file_usable() const { return usable; }
    const u8* image() const { return card.get(); }

    bool begin(u8 first) override;
    bool transfer(u8 in, u8* out) override;
    void abort() override { state = 0; }
    // The card has no state of its own: an empty chunk with tag 0.
    void save_state(state_writer& writer) override;
    bool load_state(u32 tag, state_reader& reader) override { (void)tag, (void)reader; return false; }
    s32 ack_delay() override { return card_ack_delay; }

private:
    void open_file();
    void read_frame(u32 frame, u8* out);
    // True when the frame reached the file (frames past the card change
    // nothing and count as stored).
    bool write_frame(u32 frame, const u8* data);
    bool write_in_place(u32 frame, const u8* data, bool* missing);
    bool write_whole(const u8* image);
    u8 step(u8 in, bool* more);

    std::string file_path;  // as given (settings may use '\')
    std::string host_path;  // as the host names it
    std::unique_ptr<u8[]> card;
    bool usable = false;
    file_problem problem_ = file_problem::none;

    u8 state = 0;  // 0 idle, 1-10 protocol steps
    u8 command = 0;
    u16 frame = 0;
    u8 buffer[134] = {};
    u8 index = 0;
    u8 end = 0;
    u8 last_in = 0;
};

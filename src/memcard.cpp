/*
 * Keeps a 131072-byte card image in memory and in a file on the host, and answers a guest's reads
 * and writes of 128-byte frames one serial byte at a time. Construction loads the file, or creates
 * a formatted one where none exists, and decides whether writes may be tried at all. After that
 * begin() arms a state machine, and each transfer() call feeds one byte to step(), which gathers a
 * frame number and then either plays out a prepared reply or collects a frame and stores it. A
 * stored frame goes to the file first and to memory only on success, so the two stay in step.
 */
#include "src/memcard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log.h"
#include "platform/posix_file_system.h"
#include "platform/state_stream.h"
#include "src/host_display.h"

namespace {

// Loops because pwrite may take fewer bytes than asked or be interrupted by a signal. A result of
// zero counts as failure, since retrying it could loop forever.
bool write_all(int fd, const u8* data, u32 length, off_t offset) {
    while (length > 0) {
        ssize_t n = ::pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        offset += n;
        length -= static_cast<u32>(n);
    }
    return true;
}

// Reads up to length bytes; the count read, or -1 on an error.
long read_up_to(int fd, u8* data, u32 length) {
    u32 done = 0;
    while (done < length) {
        ssize_t n = ::read(fd, data + done, length - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        // End of file is no error: a short file gives a count below length, and the rest of data
        // is left untouched.
        if (n == 0)
            break;
        done += static_cast<u32>(n);
    }
    return static_cast<long>(done);
}

// A read-only file stays read-only even for a user whom the system would
// let write it.
bool has_write_permission(const struct stat& st) { return (st.st_mode & 0222) != 0; }

void show_activity(s32 x, const char* letters) {
    host_display& display = get_host_display();
    if (display.status_display())
        display.osd_text(x, display.video_height() - 10, letters);
}

}  // namespace

// The caller's buffer must hold card_bytes. Frames that get no content here, such as 36 to 62,
// stay zero, and a zero frame's XOR byte is already right.
void memory_card::format_image(u8* image) {
    std::memset(image, 0, card_bytes);
    auto seal = [](u8* frame) {  // the last byte: XOR of the 127 before it
        u8 x = 0;
        for (u32 i = 0; i + 1 < frame_bytes; ++i)
            x ^= frame[i];
        // For the header this gives 0x4d ^ 0x43 = 0x0e; for a free directory frame the two 0xff
        // bytes cancel and leave 0xa0. It must run after the frame's other bytes are set.
        frame[frame_bytes - 1] = x;
    };
    constexpr u32 first_directory = 1, directory_frames = 15, first_broken = 16, broken_frames = 20, write_test = 63;
    u8* header = image;
    header[0] = 'M';
    header[1] = 'C';
    seal(header);
    for (u32 f = first_directory; f < first_directory + directory_frames; ++f) {
        u8* frame = image + f * frame_bytes;
        frame[0] = 0xa0;  // free, never used
        frame[8] = frame[9] = 0xff;  // no next block
        seal(frame);
    }
    for (u32 f = first_broken; f < first_broken + broken_frames; ++f) {
        u8* frame = image + f * frame_bytes;
        std::memset(frame, 0xff, 4);  // no broken frame
        frame[8] = frame[9] = 0xff;
        seal(frame);
    }
    std::memcpy(image + write_test * frame_bytes, header, frame_bytes);
}

// host_path is built from file_path and open_file() needs both and the buffer, so these members
// must stay declared in this order. The buffer starts zeroed, which is what the guest reads if
// nothing can be loaded.
memory_card::memory_card(const char* path_)
    : file_path(path_ ? path_ : ""), host_path(host_file_name(file_path)), card(new u8[card_bytes]()) {
    open_file();
}

void memory_card::open_file() {
    const char* name = file_path.c_str();
    struct stat st;
    if (::stat(host_path.c_str(), &st) != 0) {
        // Only a name that does not exist leads to creation. After any other error a file may well
        // be there, so it is reported and usable stays false.
        if (errno == ENOENT) {
            // No file: a formatted card comes into existence, so a game
            // can save to it at once.
            format_image(card.get());
            if (write_whole(card.get())) {
                usable = true;
            } else {
                std::printf("card: unable to create %s\n", name);
                problem_ = file_problem::cannot_write;
            }
        } else {
            std::printf("card: unable to open %s for reading (%s)\n", name, std::strerror(errno));
            problem_ = file_problem::cannot_write;
        }
        return;
    }
    int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::printf("card: unable to open %s for reading (%s)\n", name, std::strerror(errno));
        problem_ = file_problem::cannot_write;
        return;
    }
    // Checked again on the open descriptor, because the name may have come to mean another file
    // since stat(). The size compared below is also taken from here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("card: unable to open %s for reading (not a file)\n", name);
        problem_ = file_problem::cannot_write;
        ::close(fd);
        return;
    }
    long got = read_up_to(fd, card.get(), card_bytes);
    ::close(fd);
    if (got < 0) {
        // A failed read may have filled part of the image; the guest gets an all-zero card instead
        // of a fragment.
        std::memset(card.get(), 0, card_bytes);
        std::printf("card: unable to read %s; the file is left as it is\n", name);
        problem_ = file_problem::cannot_write;
        return;
    }
    // What was read stays visible: a 65536-byte file fills frames 0 to 511 and the others read as
    // zero. With usable still false, write_frame() never opens the file.
    if (static_cast<u64>(st.st_size) != card_bytes) {
        std::printf("card: %s holds %lld bytes, not %u; the file is left as it is and writes "
                    "to the card fail\n",
                    name, static_cast<long long>(st.st_size), card_bytes);
        problem_ = file_problem::wrong_size;
        return;
    }
    // Set even for a read-only file. Each write checks the permission again, so saving starts to
    // work once the file becomes writable.
    usable = true;
    if (!has_write_permission(st) || ::access(host_path.c_str(), W_OK) != 0) {
        std::printf("card: %s cannot be written; what the guest saves to it is lost\n", name);
        problem_ = file_problem::cannot_write;
    }
}

// Writes the whole card beside the target, then moves it into place,
// never over a file that appeared meanwhile.
bool memory_card::write_whole(const u8* image) {
    // Same directory as the target, so the rename stays within one file system.
    std::string temp = host_path + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // mkostemp creates the file for its owner alone, hence the fchmod. The data is synced before
    // the rename, so the final name never refers to a half-written card.
    bool ok = ::fchmod(fd, 0644) == 0 && write_all(fd, image, card_bytes, 0) && ::fsync(fd) == 0;
    // close() comes first in the expression so that the descriptor is released even when an
    // earlier step failed.
    ok = ::close(fd) == 0 && ok;
    if (ok) {
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, host_path.c_str(), RENAME_NOREPLACE) != 0) {
            // Some file systems lack the no-replace rename; a hard link
            // refuses an existing name just as well.
            ok = (errno == EINVAL || errno == ENOSYS) && ::link(temp.c_str(), host_path.c_str()) == 0;
        }
    }
    ::unlink(temp.c_str());
    return ok;
}

// Sets missing only when the name no longer exists, the one failure write_frame() answers by
// making the file anew.
bool memory_card::write_in_place(u32 n, const u8* data, bool* missing) {
    *missing = false;
    int fd = ::open(host_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        return false;
    }
    struct stat st;
    // The file is checked at each write since it can change between writes. The exact size match
    // also means that a frame, such as 5 at offset 640, never extends the file.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<u64>(st.st_size) == card_bytes && has_write_permission(st) &&
              write_all(fd, data, frame_bytes, static_cast<off_t>(n) * frame_bytes);
    return ::close(fd) == 0 && ok;
}

bool memory_card::write_frame(u32 n, const u8* data) {
    log_printf(log_card, "card: write block %d\n", n);
    show_activity(60, "MW");
    // The guest sends a 16-bit number, so 1024 to 65535 can arrive here.
    if (n >= frame_count)
        return true;
    bool stored = false;
    if (usable) {
        bool missing = false;
        stored = write_in_place(n, data, &missing);
        if (!stored && missing) {
            // The file went away under the card: put the whole card back.
            auto copy = std::make_unique<u8[]>(card_bytes);
            // Works on a copy so that the card in memory keeps its old contents if the file cannot
            // be made.
            std::memcpy(copy.get(), card.get(), card_bytes);
            std::memcpy(copy.get() + n * frame_bytes, data, frame_bytes);
            stored = write_whole(copy.get());
        }
    }
    if (!stored) {
        std::printf("card: unable to write to %s\n", file_path.c_str());
        log_printf(log_card, "card: frame %d not stored\n", n);
        return false;
    }
    // Reached only once the file has the frame; after a failed write the guest still reads the old
    // data.
    std::memcpy(card.get() + n * frame_bytes, data, frame_bytes);
    return true;
}

void memory_card::read_frame(u32 n, u8* out) {
    log_printf(log_card, "card: read block %d\n", n);
    show_activity(40, "MR");
    if (n >= frame_count)
        std::memset(out, 0, frame_bytes);
    else
        std::memcpy(out, card.get() + n * frame_bytes, frame_bytes);
}

// ---- protocol ----

bool memory_card::begin(u8 first) {
    if (first != select_byte)
        return false;
    log_printf(log_card, "card: begin\n");
    state = 1;
    return true;
}

bool memory_card::transfer(u8 in, u8* out) {
    bool more = true;
    bool idle = state == 0;
    u8 answer = step(in, &more);
    // An idle card leaves *out as the caller set it, so the caller must give it a value
    // beforehand: the log line below reads it.
    if (!idle)
        *out = answer;
    log_printf(log_card, "card: transfer to=%02x from=%02x ret=%d\n", in, *out, more);
    // Updated after step(), which lets state 7 answer with the byte before the current one.
    last_in = in;
    return more;
}

u8 memory_card::step(u8 in, bool* more) {
    auto xor_of = [this](u32 from, u32 to) {
        u8 x = 0;
        for (u32 i = from; i <= to; ++i)
            x ^= buffer[i];
        return x;
    };
    // One case runs per byte. Each exchange sets command, frame, buffer and index afresh before
    // using them, so abort() need only clear state.
    switch (state) {
    case 1:
        command = in;
        state = 2;
        return 0;
    case 2:
        state = 3;
        return 0x5a;
    case 3:
        state = 4;
        return 0x5d;
    case 4:
        // The high byte comes first: 0x01 then 0x23 select frame 0x0123, or 291.
        frame = static_cast<u16>(in << 8);
        state = 5;
        return 0;
    case 5: {
        u8 out = static_cast<u8>(frame >> 8);
        frame = static_cast<u16>(frame | in);
        if (command == 'R') {
            // The whole reply is laid out now: two fixed bytes, the frame number, 128 data bytes
            // at 4 to 131, their checksum and the closing status. State 6 then only plays it out.
            buffer[0] = 0x5c;
            buffer[1] = 0x5d;
            buffer[2] = static_cast<u8>(frame >> 8);
            buffer[3] = static_cast<u8>(frame);
            read_frame(frame, buffer + 4);
            buffer[132] = xor_of(2, 131);
            buffer[133] = write_good;
            end = 134;
            index = 0;
            state = 6;
        } else if (command == 'W') {
            // The number sits right before the data because the checksum covers both. Bytes 2 to
            // 129 take the data and 130 the guest's checksum, so state 7 runs for 129 bytes.
            buffer[0] = static_cast<u8>(frame >> 8);
            buffer[1] = static_cast<u8>(frame);
            end = 131;
            index = 2;
            state = 7;
        } else {
            return 0;
        }
        return out;
    }
    case 6: {
        u8 out = buffer[index++];
        if (index >= end) {
            log_printf(log_card, "card: read finished\n");
            state = 0;
            *more = false;
        } else {
            log_printf(log_card, "card: read %d\n", index - 1);
        }
        return out;
    }
    case 7:
        buffer[index++] = in;
        if (index >= end)
            state = 8;
        return last_in;
    case 8:
        state = 9;
        return 0x5c;
    case 9:
        state = 10;
        return 0x5d;
    case 10: {
        state = 0;
        *more = false;
        // The file is touched only here, on the last byte and after the checksum matches; an
        // exchange aborted earlier changes nothing.
        if (xor_of(0, 129) != buffer[130]) {
            log_printf(log_card, "card: write fail\n");
            return write_bad_checksum;
        }
        log_printf(log_card, "card: write ok\n");
        return write_frame(frame, buffer + 2) ? write_good : write_failed;
    }
    default:
        *more = false;
        return 0;
    }
}

// A running exchange is not recorded either: state, buffer and index stay out of the chunk.
void memory_card::save_state(state_writer& writer) {
    if (writer.begin_chunk(0))
        writer.end_chunk();
}

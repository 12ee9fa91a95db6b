// Writes the seed corpora of tests/fuzz/corpus, each made by the project's
// own writer where it has one (state files, chunk and zlib streams, CDZ,
// qel.ini, ISO images, VU programs) and by hand where the input is text or
// a register script. Run it with the corpus folder to refresh the seeds:
//   build/tests/fuzz/fuzz_seeds tests/fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/memory_stream.h"
#include "platform/state_stream.h"
#include "platform/zlib_stream.h"
#include "src/cdz.h"
#include "src/frame.h"
#include "src/machine.h"
#include "src/settings.h"
#include "src/state_file.h"
#include "support/iso_image.h"
#include "support/vu_encoder.h"

namespace {

// Assembles the seeds one after another in memory and writes them as harness/name below `root`,
// which main sets from its argument before the first put. Seeds for harnesses with a header of
// their own start with those bytes, and register scripts are chained together with `script` in the
// encoding poke_registers reads. The blocks are mostly independent, but they share the scratch
// folder, the global settings and the machine built for the state file, which stays up until the
// end of main.
std::string root;

using bytes = std::vector<u8>;

// An existing seed of the same name is replaced; files under names no longer produced stay in the
// corpus. Binary mode keeps newline bytes as they are.
void put(const std::string& harness, const std::string& name, const bytes& b) {
    std::filesystem::create_directories(root + "/" + harness);
    std::ofstream out(root + "/" + harness + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
// Goes by the string's length, so embedded zeros, as in the mds seed, are kept and no terminator
// is added.
void put(const std::string& harness, const std::string& name, const std::string& s) {
    put(harness, name, bytes(s.begin(), s.end()));
}

// A file that cannot be opened comes back as an empty vector, with no error reported.
bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Low byte first, the order input_reader puts values together in: 0x9330 at width 4 becomes 30 93
// 00 00. Width may be at most 8, or the shift would exceed the value.
void le(bytes& b, u64 v, int width) {
    for (int i = 0; i < width; ++i)
        b.push_back(u8(v >> (8 * i)));
}

// The count goes in front as two bytes, low first: 2000 is 0x7d0, so the seed begins d0 07.
bytes with_size(u16 sectors, const std::string& text) {
    bytes b;
    le(b, sectors, 2);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

// A register script step for poke_registers: write register n.
struct script {
    // The steps so far, back to back with no separators: a step encoded at the wrong length shifts
    // the meaning of all that follow. Methods return *this so that calls chain in running order;
    // the temporary they work on lives until the enclosing put has returned.
    bytes b;
    // For harnesses with at most 256 registers, none of them 8 bytes wide at this index. write(1,
    // 0x03000000) gives 00 01 00 00 00 03.
    script& write(u8 n, u32 v) {
        b.push_back(0);
        b.push_back(n);
        le(b, v, 4);
        return *this;
    }
    // Registers of a harness with more than 256 of them, and 8-byte ones.
    script& write_at(u16 n, u32 v) {
        b.push_back(0);
        le(b, n, 2);
        le(b, v, 4);
        return *this;
    }
    script& write64(u8 n, u64 v) {
        b.push_back(0);
        b.push_back(n);
        le(b, v, 8);
        return *this;
    }
    script& read_at(u16 n) {
        b.push_back(1);
        le(b, n, 2);
        return *this;
    }
    // One seven-byte step per word. The offset wraps at 64 KB, so the word after 0xfffc goes to 0.
    script& ram_words(u16 offset, const std::vector<u32>& words) {
        for (u32 w : words) {
            ram(offset, w);
            offset = u16(offset + 4);
        }
        return *this;
    }
    script& read(u8 n) {
        b.push_back(1);
        b.push_back(n);
        return *this;
    }
    script& wait(u16 units) {
        b.push_back(2);
        le(b, units, 2);
        return *this;
    }
    // The offset counts from 0x10000 in the machine's RAM, so ram(4, v) lands at 0x10004. Scripts
    // that point a DMA channel at their data therefore use addresses from 0x10000 up.
    script& ram(u16 offset, u32 v) {
        b.push_back(3);
        le(b, offset, 2);
        le(b, v, 4);
        return *this;
    }
};

// The machine's own state file, without the chunks too large for a seed
// (RAM, VRAM, sound RAM).
bytes small_state_file() {
    qel_fuzz::build_test_machine();
    for (int i = 0; i < 3; ++i)
        run_frame();
    // Three frames have run by now, so the state saved is that of a machine in motion and not one
    // fresh from reset.
    memory_output_stream out;
    {
        state_writer w(&out);
        write_machine_state(w);
    }
    bytes whole(out.data(), out.data() + out.length());
    // The four bytes ahead of the first chunk are copied by hand, since the loop below copies
    // whole chunks alone.
    bytes kept(whole.begin(), whole.begin() + 4);
    memory_input_stream in(whole.data(), whole.size());
    state_reader r(&in);
    for (;;) {
        // Taken before the chunk is entered, so that its header is part of the range copied and
        // counts towards the 8192 bytes.
        u64 start = r.tell();
        if (r.enter_chunk() == state_reader::no_chunk)
            break;
        r.leave_chunk();
        u64 end = r.tell();
        if (end - start <= 8192)
            kept.insert(kept.end(), whole.begin() + start, whole.begin() + end);
    }
    return kept;
}

// Returns where the header of the first top-level chunk with this tag begins, or the file size
// when there is none; callers must check for that before writing there. Nested chunks are not
// searched, as each chunk is left before the next is entered.
size_t chunk_offset(const bytes& file, u32 tag) {
    memory_input_stream in(file.data(), file.size());
    state_reader r(&in);
    for (;;) {
        u64 at = r.tell();
        u32 t = r.enter_chunk();
        if (t == state_reader::no_chunk)
            return file.size();
        if (t == tag)
            return at;
        r.leave_chunk();
    }
}

// Overwrites in place and never grows the vector, so at + width must not pass its end.
void set(bytes& b, size_t at, u64 v, int width) {
    for (int i = 0; i < width; ++i)
        b[at + i] = u8(v >> (8 * i));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <corpus folder>\n");
        return 2;
    }
    root = argv[1];

    // At 75 frames a second, INDEX 00 of track 2 is sector 750 and INDEX 01 sector 900, both
    // inside the 2000 passed as the count.
    const std::string cue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
                            "  TRACK 02 AUDIO\n    PREGAP 00:02:00\n    INDEX 00 00:10:00\n    INDEX 01 00:12:00\n";
    put("cue", "two_tracks", with_size(2000, cue));
    put("cue", "two_files", with_size(0, "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"
                                         "FILE \"b c.bin\" WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n"));
    // The lead-out entry, point 0xa2, stands at 0:40, which is 40 * 75 = 3000 frames, the count
    // passed below. The indexes of track 2 lie 150 frames apart, a gap of two seconds.
    const std::string ccd = "[CloneCD]\nVersion=3\n[Disc]\nTocEntries=4\nSessions=1\n[Session 1]\nPreGapMode=2\n"
                            "[Entry 0]\nSession=1\nPoint=0xa0\nPMin=1\n[Entry 1]\nSession=1\nPoint=0xa1\nPMin=2\n"
                            "[Entry 2]\nSession=1\nPoint=0xa2\nPMin=0\nPSec=40\n[Entry 3]\nSession=1\nPoint=0x01\n"
                            "PLBA=0\n[TRACK 1]\nMODE=2\nINDEX 1=0\n[TRACK 2]\nMODE=0\nINDEX 0=1000\nINDEX 1=1150\n";
    put("ccd", "two_tracks", with_size(3000, ccd));
    {
        // A header area of 0x70 bytes and one block of 80 behind it. The 0x70 stored at 0x58 + 20
        // is the offset of that block; the higher bytes of the field stay zero.
        std::string mds(0x70 + 80, '\0');
        std::memcpy(mds.data(), "MEDIA DESCRIPTOR", 16);
        mds[0x58 + 14] = 1;
        mds[0x58 + 20] = 0x70;
        mds[0x70] = char(0xEC);
        mds[0x70 + 1] = 0x08;
        put("mds", "one_track", with_size(40, mds));
    }
    {
        bytes p1 = {'P', 'P', 'F', '1', '0', 0};
        p1.resize(56, ' ');
        // Offset 0x9330 is 24 bytes into the window that the ppf harness places at 0x9318, so
        // applying the patch there really changes bytes.
        le(p1, 0x9318 + 24, 4), p1.push_back(3), p1.insert(p1.end(), {1, 2, 3});
        put("ppf", "version1", p1);
        bytes p3 = {'P', 'P', 'F', '3', '0', 2};
        p3.resize(56, ' ');
        p3.insert(p3.end(), {0, 0, 1, 0});  // image type, no validation, undo data, pad
        // With undo data, the count covers the new bytes and as many old ones follow: aa bb
        // replace 11 22. The second record lies at offset 5, before the first at 2362, so the
        // records are not in ascending order.
        le(p3, 2352 + 10, 8), p3.push_back(2), p3.insert(p3.end(), {0xaa, 0xbb, 0x11, 0x22});
        le(p3, 5, 8), p3.push_back(1), p3.insert(p3.end(), {0xcc, 0x33});
        put("ppf", "version3_undo", p3);
    }
    {
        iso_image iso(22);
        iso.volume_descriptor(18, 2048);
        iso.complete_volume(18, 19);
        iso.begin_directory(18, 18, 18);
        iso.add("SYSTEM.CNF;1", 21, 40, false);
        iso.put_text(21, "BOOT = cdrom:\\PSX.EXE;1\r\nTCB = 4\r\n");
        // From the volume descriptor on (the harness puts 16 sectors in
        // front), without the zero tail.
        bytes b(iso.bytes.begin() + 16 * 2048, iso.bytes.end());
        while (!b.empty() && b.back() == 0)
            b.pop_back();
        put("iso9660", "system_cnf", b);
    }
    {
        // Layout: the form byte, the descriptor's length in two bytes, the descriptor, then the
        // image. The length marks where the image begins, so an empty descriptor still needs its
        // two zero bytes. The image bytes are a pattern that repeats after 256.
        auto disc = [](u8 form, const std::string& descriptor, u32 image_bytes) {
            bytes b = {form};
            le(b, descriptor.size(), 2);
            b.insert(b.end(), descriptor.begin(), descriptor.end());
            for (u32 i = 0; i < image_bytes; ++i)
                b.push_back(u8(i * 7));
            return b;
        };
        put("disc_image", "cue_bin", disc(0, "FILE \"disc.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", 2 * 2352));
        put("disc_image", "iso", disc(1, "", 2 * 2048));
        put("disc_image", "ccd", disc(3, "[CloneCD]\nVersion=3\n[TRACK 1]\nMODE=2\nINDEX 1=0\n", 2352));
    }
    {
        // The converter's own container of a two-sector disc.
        std::string folder = qel_fuzz::scratch_folder();
        std::string image(2 * 2352, '\x5a');
        // The temporary stream is closed at the end of the statement, so the file is complete
        // before the converter opens it. The same holds for the cue sheet below.
        std::ofstream(folder + "/seed.bin", std::ios::binary).write(image.data(), std::streamsize(image.size()));
        std::ofstream(folder + "/seed.cue") << "FILE \"seed.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n";
        cdz_callbacks quiet;
        // When the conversion fails nothing is written, and a seed from an earlier run stays as it
        // was.
        if (convert_to_cdz((folder + "/seed.cue").c_str(), (folder + "/seed.cdz").c_str(), quiet))
            put("cdz", "cue_bin", file_bytes(folder + "/seed.cdz"));
    }
    // The form byte packs the writer's options and is stored ahead of the stream: the low three
    // bits are a shift, bit 3 asks for the index. 0x02 gives 16 << 2 = 64 without an index, 0x0a
    // the same 64 with one.
    for (u8 form : {u8(0x02), u8(0x0a)}) {
        memory_output_stream out;
        {
            zlib_stream_writer w(&out, 16u << (form & 7), (form & 8) != 0);
            std::string text = "the quick brown fox jumps over the lazy dog, again and again; ";
            // Twenty copies of 62 characters make 1240 bytes, far more than the 64 passed to the
            // writer.
            for (int i = 0; i < 20; ++i)
                w.write(text.data(), text.size());
            w.close();
        }
        bytes b = {form};
        b.insert(b.end(), out.data(), out.data() + out.length());
        put("zlib_stream", form & 8 ? "with_index" : "without_index", b);
    }
    {
        memory_output_stream out;
        {
            state_writer w(&out);
            // The second chunk opens inside the first, after its 32-bit value, so the first
            // end_chunk below closes the inner one and the next the outer. The third chunk is a
            // sibling at top level.
            w.begin_chunk(0x01020302);
            w.write_u32(7);
            w.begin_chunk(0x01020301);
            w.write_u16(3);
            w.end_chunk();
            w.end_chunk();
            w.begin_chunk(0x00000003);
            w.write(std::string(16, 'x').data(), 16);
            w.end_chunk();
        }
        put("state_stream", "nested", bytes(out.data(), out.data() + out.length()));
    }
    {
        bytes state = small_state_file();
        put("state_file", "machine", state);
        // A processor stopped mid-slice and a counter with a far compare,
        // an odd mode and a target: refused, never a frozen frame.
        bytes damaged = state;
        set(damaged, 16 + 8, 0x2c0000, 4);
        // The offset used just above is fixed and depends on how the file begins. The counters are
        // looked up by tag, as their place depends on the size of the chunks before them.
        size_t counters = chunk_offset(damaged, make_chunk_id('R', 'C', 'T', 4));
        if (counters < damaged.size()) {
            // Skips 12 bytes ahead of the records and five records of 32 bytes, counting from
            // counter 0: 12 + 160 = 172 bytes into the chunk.
            size_t c5 = counters + 12 + 5 * 32;
            set(damaged, c5 + 8, 0xffff000000000000ull, 8);
            set(damaged, c5 + 16, 0xffffffffu, 4);
            set(damaged, c5 + 20, 0x38ff, 4);
        }
        put("state_file", "regression_slice_and_counter5", damaged);
    }
    {
        std::string ini = qel_fuzz::scratch_folder() + "/seed.ini";
        // Starts from no file, so that nothing left by an earlier run can get into the defaults.
        std::filesystem::remove(ini);
        settings = machine_settings{};
        settings_path = ini;
        write_settings();
        put("ini", "defaults", file_bytes(ini));
    }
    {
        std::u16string text = u"\ufeff// a language\r\nLANGUAGE_NAME \"Test\"\r\nGENERIC_ERROR \"Error\"\r\n";
        bytes b;
        // Low byte first makes this UTF-16LE; the leading 0xfeff becomes ff fe.
        for (char16_t c : text)
            le(b, c, 2);
        put("language", "two_entries", b);
    }
    {
        // No card file (a fresh card), then: read frame 0, get the ID, write frame 1.
        bytes b;
        // The memcard harness multiplies this length by 64; zero gives an empty image, and the
        // commands follow directly.
        le(b, 0, 2);
        auto command = [&](std::initializer_list<u8> traffic) {
            // The harness reads the count first and takes the start byte separately, so the count
            // leaves it out: the first command has 11 bytes and is stored as 10.
            b.push_back(u8(traffic.size() - 1));
            b.insert(b.end(), traffic);
        };
        command({0x81, 0x52, 0, 0, 0, 0, 0, 0, 0, 0, 0});
        command({0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0});
        std::vector<u8> write = {0x81, 0x57, 0, 0, 0, 1};
        // Six bytes of command and frame number, 128 of data and four more for the end of the
        // exchange: 138 in all. The count is then 137, which the harness's modulus of 160 leaves
        // unchanged.
        write.resize(6 + 128 + 4, 0x11);
        b.push_back(u8(write.size() - 1));
        b.insert(b.end(), write.begin(), write.end());
        put("memcard", "read_id_write", b);
    }
    {
        // The test BIOS without its zero tail.
        bytes bios = file_bytes(std::string(QEL_GUEST_DIR) + "/bios_vblank_count.bin");
        // A missing file arrives here empty, and back() must not be called on an empty vector.
        while (!bios.empty() && bios.back() == 0)
            bios.pop_back();
        put("bios", "vblank_count", bios);
    }
    // Register scripts (indices into each harness's register list).
    put("gpu", "fill_and_status",
        script().write(1, 0x00000000).write(1, 0x03000000).write(0, 0x02ff0000).write(0, 0x00000000)
            .write(0, 0x00100010).wait(100).read(1).write(0, 0xc0000000).write(0, 0).write(0, 0x00010002)
            .read(0).read(0).b);
    // Indices run on through the GPU harness's ranges: 2 to 4 are the DMA channel at 0x1f8010a0, 5
    // is 0x1f8010f0. The list goes into RAM first and the channel's control word comes last, since
    // that starts the transfer. The header word 0x01ffffff means one word follows and the list
    // ends there.
    put("gpu", "dma_list",
        script().ram(0, 0x01ffffff).ram(4, 0xe1000000).write(5, 0x0f654321).write(2, 0x00010000)
            .write(3, 0).write(4, 0x01000401).wait(2000).b);
    // Parameters go in before the command byte that uses them. 00 02 16 is a BCD time, 2 * 75 + 16
    // = 166 frames, or sector 16 once the two-second lead is taken off. The waits let a command
    // answer before the next is sent.
    put("cdrom", "getstat_setloc_read",
        script().write(0, 0).write(1, 0x01).wait(5000).read(1).write(0, 1).write(3, 0x1f).write(0, 0)
            .write(2, 0x00).write(2, 0x02).write(2, 0x16).write(1, 0x02).wait(5000).write(1, 0x06).wait(60000)
            .read(2).read(2).b);
    // An index is a register's byte offset halved: 0xc4 is offset 0x188, key on. It comes after
    // volume, pitch and start address, because the voice starts from those.
    put("spu", "voice_on",
        script().write(0xd5, 0xc000).write(0, 0x3fff).write(1, 0x3fff).write(2, 0x1000).write(3, 0x0200)
            .write(0xc4, 0x0001).wait(3000).read(0xdd).read(6).b);
    // The reset comes first, as it would drop a decode command already begun.
    put("mdec", "reset_and_decode",
        script().write(1, 0x80000000).write(1, 0x60000000).write(0, 0x30000010).write(0, 0x00000000)
            .wait(100).read(1).read(0).b);
    // The control word at 26 follows address and count because it starts the clear, which runs
    // downwards: 16 words from 0x10100 to 0x100c4.
    put("dma", "otc_and_gpu",
        script().write(29, 0x0fffffff).write(24, 0x00010100).write(25, 16).write(26, 0x11000002).wait(500)
            .read(26).write(30, 0x00ff8000).read(30).b);
    // A GIF packet through the GIF's channel: register writes by A+D that
    // set up a transfer into GS memory, then the image itself.
    put("ps2_gs", "image_by_dma",
        script().ram_words(0, {0x00000004, 0x10000000, 0x0000000e, 0, 0, 0x00010000, 0x50, 0, 0, 0, 0x51, 0, 4, 1,
                               0x52, 0, 0, 0, 0x53, 0, 0x00008001, 0x08000000, 0, 0, 0x11223344, 0x55667788,
                               0x99aabbcc, 0xddeeff00})
            .write(44, 1).write(36, 0x10000).write(37, 7).write(35, 0x101).wait(1000).read(35).read(15)
            .write64(0, 0x66).write64(8, 0x001df9ff0182200full).write(24, 1).read(26).b);
    // Unpacking a vector into VU1 data memory through VIF1's channel.
    put("ps2_vif", "unpack_v4",
        script().ram_words(0, {0x01000101, 0x6c010000, 1, 2, 3, 4, 0, 0})
            .write(146, 1).write(138, 0x10000).write(139, 2).write(137, 0x101).wait(1000).read(64).read(137).b);
    // A one-tag chain on the GIF's channel.
    put("ps2_dmac", "gif_chain",
        script().ram_words(0, {0x70000001, 0, 0, 0, 0x00008000, 0, 0, 0})
            .write(90, 1).write(21, 0x10000).write(18, 0x105).wait(1000).read(18).read(91).read(99).b);
    // An intra macroblock of DC terms by BDEC, the stream by channel 4 and
    // the samples by channel 3 (registers: 0-3 the IPU's, 4-7 read as 64
    // bits, 8-16 channel 3, 17-25 channel 4).
    put("ps2_ipu", "bdec_by_dma",
        script().ram_words(0, {0x1029a594, 0xb3010000, 0, 0, 0, 0, 0, 0})
            .write(18, 0x10000).write(19, 2).write(17, 0x100).write(9, 0x11000).write(10, 48).write(8, 0x100)
            .write(0, 0x2c100000).wait(100).read(1).read(2).read(4).read(7).b);
    // The clock by the drive's second command set, then a first-set command.
    put("iop_cdvd", "rtc_and_nop",
        script().write(0x16, 0x08).wait(100).read(0x17).read(0x18).read(0x18).read(0x18).write(0x04, 0x00)
            .wait(2000).read(0x05).read(0x06).read(0x08).b);
    // A pad poll of the first port by the registers.
    put("iop_sio2", "pad_poll",
        script().write(26, 0x0c).write(0, 0x00140540).write(16, 0x00050005).write(34, 0x01).write(34, 0x42)
            .write(34, 0).write(34, 0).write(34, 0).write(26, 0x01).wait(1000).read(32).read(29).read(35)
            .read(35).read(35).b);
    // A voice of the first core keyed on.
    put("iop_spu2", "voice_on",
        script().write_at(0xcd, 0xc000).write_at(0, 0x3fff).write_at(1, 0x3fff).write_at(2, 0x1000)
            .write_at(3, 0x00ff).write_at(0xe0, 0).write_at(0xe1, 0x2800).write_at(0xd0, 1).wait(3000)
            .read_at(0x1a0).read_at(0x1a2).b);
    put("expr", "arithmetic", std::string("1 + 2 * (3 - 4) << 2 | ~0x10 && !5, print(7) % -2"));
    // Reads through an address and a register, then divides by zero, so the evaluator meets a zero
    // divisor.
    put("expr", "memory", std::string("READ_WORD(0x80000000) + READ_BYTE(r29) / 0"));
    {
        // The start of the R5900 programs the tree builds for its tests.
        for (const char* name : {"ee_integer", "ee_vu0_macro", "ee_all_ops"}) {
            bytes program = file_bytes(std::string(QEL_GUEST_DIR) + "/" + name + ".bin");
            // The sixteen 32-bit registers the r5900 harness reads before the program. The first
            // four bytes are 01 26 4b 70, so the first register is 0x704b2601.
            bytes b(64, 0);
            for (int i = 0; i < 64; ++i)
                b[i] = u8(i * 37 + 1);
            // Guarded because resize would otherwise pad a shorter program with zeros. 2048 bytes
            // are 512 instructions, half of what the harness accepts.
            if (program.size() > 2048)
                program.resize(2048);
            b.insert(b.end(), program.begin(), program.end());
            put("r5900", name, b);
        }
    }
    {
        // Each pair is the lower instruction, then the upper. vi1 becomes 1 and vi2 becomes 3. The
        // pair after the E bit still executes, so the closing nops belong to the program.
        std::vector<u32> words = qel_test::vu_program({{"iaddiu vi1,vi0,0001", "nop"},
                                                       {"iaddiu vi2,vi1,0002", "add.xyzw vf3xyzw,vf1xyzw,vf2xyzw"},
                                                       {"nop", "muli.xyzw vf4xyzw,vf3xyzw,i"},
                                                       {"nop", "E nop"},
                                                       {"nop", "nop"}});
        for (u8 unit : {u8(0), u8(1)}) {
            bytes b = {unit};
            // Every fourth byte is 0x3f, the top one of a little-endian float, which keeps the
            // values from 0.5 to just under 2: ordinary numbers, no denormals or huge exponents.
            // The first is 0x3f020100, about 0.508.
            for (int i = 0; i < 16 * 16; ++i)
                b.push_back(i % 4 == 3 ? 0x3f : u8(i));
            for (int i = 0; i < 15 * 2; ++i)
                b.push_back(u8(i));
            for (u32 w : words)
                le(b, w, 4);
            put("vu", unit ? "vu1_add_mul" : "vu0_add_mul", b);
        }
    }
    destroy_machine();
    std::printf("seeds written to %s\n", root.c_str());
    return 0;
}

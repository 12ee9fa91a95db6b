/*
 * Loads a PPF patch into memory once and lays its records over any requested byte range of an
 * image. open_ppf_patch() tests the magic and passes the stream to load(), which reads the header
 * by version, keeps the record area in bytes_ and indexes it in records_. apply() works from that
 * index alone and leaves the patch unchanged, so ranges may come in any order. Records stay in
 * file order, so where two overlap the later one wins.
 */
#include "src/ppf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/file_system.h"

namespace {

constexpr u64 header_size = 56;
constexpr u64 validation_size = 1024;
constexpr u64 max_patch_size = u64(1) << 30;
constexpr u32 max_record_reach = 255;  // a length byte or a fill count

constexpr std::string_view diz_begin = "@BEGIN_FILE_ID.DIZ";
constexpr std::string_view diz_end = "@END_FILE_ID.DIZ";

// Where a trailing FILE_ID.DIZ block starts in area, or its size when
// there is none. The block ends with the end marker and a 2- or 4-byte
// length.
std::size_t diz_start(const std::vector<u8>& area) {
    std::string_view text(reinterpret_cast<const char*>(area.data()), area.size());
    // The end marker may close the area or have 2 or 4 bytes after it. The search back takes the
    // nearest begin marker; an end marker without one is passed over.
    for (std::size_t tail : {0, 2, 4}) {
        if (text.size() < diz_end.size() + tail) continue;
        std::size_t at = text.size() - tail - diz_end.size();
        if (text.substr(at, diz_end.size()) != diz_end) continue;
        std::size_t begin = text.rfind(diz_begin, at);
        if (begin != std::string_view::npos) return begin;
    }
    return area.size();
}

// Starts at the highest byte: 10 02 00 00 gives 0x210.
u64 read_le(const u8* p, int bytes) {
    u64 v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

}  // namespace

std::unique_ptr<ppf_patch> ppf_patch::load(input_stream* in) {
    u64 size = in->size();
    // The upper limit also keeps every position in bytes_ within the 32 bits of record::data.
    if (size < header_size || size > max_patch_size) {
        std::printf("ppf: not a patch (%llu bytes)\n", static_cast<unsigned long long>(size));
        return nullptr;
    }
    std::unique_ptr<ppf_patch> p(new ppf_patch);
    if (!in->seek(0) || !in->read(p->header_, header_size)) {
        std::printf("ppf: cannot read the header\n");
        return nullptr;
    }
    u8 method = p->header_[5];
    if (method > 2) {
        std::printf("ppf: unknown method %u\n", method);
        return nullptr;
    }
    p->version_ = method + 1;
    u64 records_at = header_size;
    if (p->version_ == 2) {
        p->validation_ = true;
        // Records start at 56 + 4 + 1024 = 1084. The seek to 60 puts the stream at the validation
        // block, where version 3 gets by reading its four fields.
        records_at = header_size + 4 + validation_size;
        if (size < records_at || !in->seek(header_size + 4)) {
            std::printf("ppf: truncated version 2 header\n");
            return nullptr;
        }
    } else if (p->version_ == 3) {
        u8 fields[4];
        if (!in->read(fields, 4)) {
            std::printf("ppf: truncated version 3 header\n");
            return nullptr;
        }
        p->image_type_ = fields[0];
        p->validation_ = fields[1] != 0;
        p->undo_ = fields[2] != 0;
        records_at = header_size + 4 + (p->validation_ ? validation_size : 0);
        // Without this check size - records_at below would wrap around to a huge buffer size.
        if (size < records_at) {
            std::printf("ppf: truncated version 3 header\n");
            return nullptr;
        }
    }
    if (p->validation_) {
        p->validation_block_.resize(validation_size);
        if (!in->read(p->validation_block_.data(), validation_size)) {
            std::printf("ppf: cannot read the validation block\n");
            return nullptr;
        }
    }
    p->bytes_.resize(size - records_at);
    if (!in->seek(records_at) || !in->read(p->bytes_.data(), p->bytes_.size())) {
        std::printf("ppf: cannot read the records\n");
        return nullptr;
    }
    // The block is cut off before indexing, or its text would be taken for records.
    if (p->version_ >= 2) p->bytes_.resize(diz_start(p->bytes_));

    // Index the records, checking each against the end of the area.
    const int offset_bytes = p->version_ == 3 ? 8 : 4;
    const u64 end = p->bytes_.size();
    u64 at = 0;
    while (at < end) {
        if (end - at < static_cast<u64>(offset_bytes) + 1) {
            std::printf("Error: ppf record at %llu runs past the end of the file\n",
                        static_cast<unsigned long long>(at));
            break;
        }
        const u8* r = p->bytes_.data() + at;
        record rec;
        rec.offset = read_le(r, offset_bytes);
        u32 n = r[offset_bytes];
        rec.data = static_cast<u32>(at + offset_bytes + 1);
        // A length byte of 0 marks a fill, followed by the value and then the count. In version 3
        // it takes 8 + 1 + 2 = 11 bytes.
        rec.fill = n == 0;
        u64 data_bytes = rec.fill ? 2 : n;
        // Undo bytes follow the new ones in equal number and are stepped over: 5 bytes in version
        // 3 take 8 + 1 + 2 * 5 = 19.
        u64 step = offset_bytes + 1 + data_bytes * (p->undo_ ? 2 : 1);
        if (end - at < step) {
            std::printf("Error: ppf record at %llu runs past the end of the file\n",
                        static_cast<unsigned long long>(at));
            // The records indexed so far remain and the patch still loads.
            break;
        }
        rec.length = rec.fill ? r[offset_bytes + 2] : n;
        // A single step back clears ordered_ for good, since apply() may use its binary search and
        // early stop only on sorted offsets.
        if (!p->records_.empty() && rec.offset < p->records_.back().offset && p->ordered_) {
            std::printf("Error: ppf patches not in order!\n");
            p->ordered_ = false;
        }
        p->records_.push_back(rec);
        at += step;
    }
    return p;
}

void ppf_patch::apply(u64 start, u64 length, u8* data) const {
    if (length == 0 || records_.empty()) return;
    const u64 range_end = start + length;
    std::size_t first = 0;
    if (ordered_) {
        // No record reaches further than 255 bytes past its offset.
        u64 lowest = start > max_record_reach ? start - max_record_reach : 0;
        first = static_cast<std::size_t>(
            std::lower_bound(records_.begin(), records_.end(), lowest,
                             [](const record& r, u64 v) { return r.offset < v; }) -
            records_.begin());
    }
    for (std::size_t i = first; i < records_.size(); ++i) {
        const record& r = records_[i];
        // In sorted order no later record can reach the range; otherwise each one has to be looked
        // at.
        if (r.offset >= range_end) {
            if (ordered_) break;
            continue;
        }
        u64 end = r.offset + r.length;
        if (end <= start) continue;
        // Clips the record to the range. One at 2350 with 5 bytes, applied to a range from 2352,
        // skips its first 2 bytes and writes 3 at data[0].
        u64 from = std::max(r.offset, start);
        u64 to = std::min(end, range_end);
        if (r.fill)
            std::memset(data + (from - start), bytes_[r.data], to - from);
        else
            std::memcpy(data + (from - start), bytes_.data() + r.data + (from - r.offset), to - from);
    }
}

std::unique_ptr<ppf_patch> open_ppf_patch(const char* path) {
    std::unique_ptr<input_stream> in = get_file_system()->open_input_on_path(path, 0);
    if (!in) return nullptr;
    char magic[5];
    if (!in->read(magic, 5)) return nullptr;
    // Clearing bit 0x20 turns a lower-case letter into its capital.
    for (int i = 0; i < 3; ++i)
        if ((magic[i] & ~0x20) != "PPF"[i]) return nullptr;
    // load() seeks back to the start and copies what it needs, so the stream may close on return.
    return ppf_patch::load(in.get());
}

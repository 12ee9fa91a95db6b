// PPF patches (versions 1, 2 and 3): byte replacements for a disc image,
// applied on the fly to every 2352-byte frame the CD driver hands out. A
// frame's position is its sector number times 2352, whatever the image's
// own sector size.
#pragma once

#include <memory>
#include <vector>

#include "platform/stream.h"
#include "platform/types.h"

class ppf_patch {
public:
    // Reads the whole patch; null (after a console line) when the header
    // or a record is broken. Records that run past the end of the file are
    // dropped with a message; a trailing FILE_ID.DIZ block is not a record.
    static std::unique_ptr<ppf_patch> load(input_stream* in);

    // Applies every record that overlaps [start, start + length) to data,
    // which holds that range, including records that start before it.
    void apply(u64 start, u64 length, u8* data) const;

    int version() const { return version_; }  // 1, 2 or 3
    u32 record_count() const { return static_cast<u32>(records_.size()); }
    bool has_undo_data() const { return undo_; }

private:
    struct record {
        u64 offset;
        u32 length;       // bytes written (the count for a fill)
        u32 data;         // position of the data in bytes_
        bool fill;        // write bytes_[data] length times
    };
    ppf_patch() = default;

    u8 header_[56] = {};
    u8 image_type_ = 0;
    bool validation_ = false;
    bool undo_ = false;
    std::vector<u8> validation_block_;
    std::vector<u8> bytes_;  // the record area
    std::vector<record> records_;
    bool ordered_ = true;
    int version_ = 0;
};

// Opens a patch through the file layer; null when the file is missing, its
// magic is not "PPF" (any case) or it does not load.
std::unique_ptr<ppf_patch> open_ppf_patch(const char* path);

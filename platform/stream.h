// Byte streams: the two abstract interfaces every bulk reader and writer
// goes through, and the asynchronous read request some input streams offer.
//
// Sizes and positions are unsigned 64-bit byte counts; multi-byte values are
// stored little-endian (the host's own order on x86-64).
#pragma once

#include "platform/types.h"

// An asynchronous read in flight. It is handed out holding two references,
// one for the caller and one for the worker that carries the read out; each
// side drops its own with release() exactly once. The caller keeps the
// buffer alive until the read has completed or, after cancel(), until the
// worker has let go.
class io_request {
public:
    virtual ~io_request() = default;
    // Asks that the read be abandoned; a cancelled request never succeeds.
    virtual void cancel() = 0;
    // Drops one reference; the request is destroyed at zero.
    virtual void release() = 0;
    // True once the read has completed successfully. Never waits.
    virtual bool poll() = 0;
    // Waits for completion, then answers as poll().
    virtual bool wait() = 0;
    // Bytes delivered: 0 while in flight, the full length after success.
    virtual u64 bytes_done() = 0;
    // True once the worker will touch the buffer no more: the read
    // completed, failed, or was cancelled and dropped. Never waits. A
    // cancelled request's buffer may be reused only after this.
    virtual bool finished() { return poll(); }
};

class input_stream {
public:
    virtual ~input_stream() = default;
    // Starts a read at the current position and advances the position by
    // the whole length at once. Streams that cannot read asynchronously
    // return null; the caller then uses read().
    virtual io_request* read_async(void* buffer, u64 length) {
        (void)buffer;
        (void)length;
        return nullptr;
    }
    // True only when every byte was read.
    virtual bool read(void* buffer, u64 length) = 0;
    virtual bool read_u8(u8* value) { return read(value, 1); }
    virtual bool read_u16(u16* value) { return read(value, 2); }
    virtual bool read_u32(u32* value) { return read(value, 4); }
    virtual bool seek(u64 position) = 0;
    virtual bool seek_from_end(u64 distance) = 0;
    virtual bool seek_relative(s64 distance) = 0;
    virtual u64 tell() = 0;
    virtual u64 size() = 0;
};

class output_stream {
public:
    virtual ~output_stream() = default;
    // No output stream writes asynchronously.
    virtual io_request* write_async(const void* buffer, u64 length) {
        (void)buffer;
        (void)length;
        return nullptr;
    }
    // True only when every byte was written.
    virtual bool write(const void* buffer, u64 length) = 0;
    virtual bool write_u8(u8 value) { return write(&value, 1); }
    virtual bool write_u16(u16 value) { return write(&value, 2); }
    virtual bool write_u32(u32 value) { return write(&value, 4); }
    virtual bool seek(u64 position) = 0;
    virtual bool seek_from_end(u64 distance) = 0;
    virtual bool seek_relative(s64 distance) = 0;
    virtual u64 tell() = 0;
};

// The common body of the asynchronous reads that files and the zlib stream
// hand out: two references, a cancel flag, and a completion that is
// signalled once by the worker and then keeps its answer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/stream.h"

class async_request : public io_request {
public:
    void cancel() override { cancelled_.store(true, std::memory_order_release); }

    void release() override {
        if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete this;
    }

    bool poll() override { return done_.load(std::memory_order_acquire) && succeeded_; }

    bool wait() override {
        std::unique_lock lock(mutex_);
        done_signal_.wait(lock, [this] { return done_.load(std::memory_order_relaxed); });
        return succeeded_;
    }

    u64 bytes_done() override { return done_.load(std::memory_order_acquire) ? bytes_ : 0; }
    bool finished() override { return done_.load(std::memory_order_acquire); }

    bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
    const std::atomic<bool>& cancel_flag() const { return cancelled_; }

    // Worker side, once: success needs the whole length and no cancel.
    void complete(u64 bytes, u64 length) {
        {
            std::lock_guard lock(mutex_);
            succeeded_ = bytes == length && !cancelled();
            bytes_ = cancelled() ? 0 : bytes;
            done_.store(true, std::memory_order_release);
        }
        done_signal_.notify_all();
    }

protected:
    ~async_request() override = default;

private:
    std::atomic<int> references_{2};
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
    bool succeeded_ = false;
    u64 bytes_ = 0;
    std::mutex mutex_;
    std::condition_variable done_signal_;
};

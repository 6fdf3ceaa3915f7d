// The in-process pipe: two ends sharing one buffer per direction.
//
// Locks: Channel::mutex, Channel::callback_mutex and Options::mutex are each taken alone,
// never one while holding another, and a wake callback runs with none held (it may write to
// the pipe itself), so there is no lock order to keep.
#include "velmora/protocol/connection/memory.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace velmora::protocol {
namespace {

// One direction of a pipe: a circular buffer of at most 64 KiB under one lock, and the
// callback of whoever reads it.
struct Channel {
    std::mutex mutex;
    std::condition_variable cv;  // with mutex: data arrived, room freed or closed
    std::vector<std::uint8_t>
        storage;            // guarded by mutex; grows up to the capacity, then is reused
    std::size_t head = 0;   // guarded by mutex
    std::size_t count = 0;  // guarded by mutex
    bool closed = false;    // guarded by mutex

    std::mutex callback_mutex;
    std::shared_ptr<std::function<void()>> callback;  // guarded by callback_mutex

    void wake() {
        std::shared_ptr<std::function<void()>> f;
        {
            std::lock_guard guard(callback_mutex);
            f = callback;
        }
        if (f && *f) (*f)();
    }

    void close() {
        {
            std::lock_guard guard(mutex);
            closed = true;
        }
        cv.notify_all();
        wake();
    }

    // Makes room for `extra` more bytes, keeping the held ones in order from index 0.
    void grow_for(std::size_t extra) {
        if (count + extra <= storage.size()) return;
        const std::size_t size =
            std::min(memory_pipe_capacity, std::max(storage.size() * 2, count + extra));
        std::vector<std::uint8_t> bigger(size);
        const std::size_t first = std::min(count, storage.size() - head);
        if (count != 0) {
            std::memcpy(bigger.data(), storage.data() + head, first);
            std::memcpy(bigger.data() + first, storage.data(), count - first);
        }
        storage = std::move(bigger);
        head = 0;
    }
};

struct PipeCore {
    Channel a_to_b;
    Channel b_to_a;
    platform::Clock* clock;  // set once at creation
};

}  // namespace

struct MemoryPipeHandle::Shared {
    std::shared_ptr<PipeCore> core;
    Channel* incoming;
    Channel* outgoing;

    Shared(std::shared_ptr<PipeCore> c, Channel* in, Channel* out)
        : core(std::move(c)), incoming(in), outgoing(out) {}
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

    ~Shared() {
        incoming->close();
        outgoing->close();
    }
};

struct MemoryPipeHandle::Options {
    std::mutex mutex;
    std::optional<std::chrono::nanoseconds> timeout;  // guarded by mutex
    bool nonblocking = false;                         // guarded by mutex
};

std::pair<MemoryPipeHandle, MemoryPipeHandle> MemoryPipe::create(platform::Clock& clock) {
    auto core = std::make_shared<PipeCore>();
    core->clock = &clock;
    MemoryPipeHandle a;
    MemoryPipeHandle b;
    a.end_ = std::make_shared<MemoryPipeHandle::Shared>(core, &core->b_to_a, &core->a_to_b);
    b.end_ = std::make_shared<MemoryPipeHandle::Shared>(core, &core->a_to_b, &core->b_to_a);
    a.options_ = std::make_shared<MemoryPipeHandle::Options>();
    b.options_ = std::make_shared<MemoryPipeHandle::Options>();
    return {std::move(a), std::move(b)};
}

std::expected<std::size_t, std::error_code> MemoryPipeHandle::read(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) return 0;
    std::optional<std::chrono::nanoseconds> timeout;
    bool nonblocking;
    {
        std::lock_guard guard(options_->mutex);
        timeout = options_->timeout;
        nonblocking = options_->nonblocking;
    }
    platform::Clock& clock = *end_->core->clock;
    std::optional<platform::Clock::time_point> deadline;
    if (timeout) {
        const auto now = clock.now();
        const auto wait = std::chrono::ceil<std::chrono::steady_clock::duration>(*timeout);
        // A time-out too long to be a point in time waits without limit.
        if (now.time_since_epoch().count() < 0 || wait <= platform::Clock::time_point::max() - now)
            deadline = now + wait;
    }

    Channel& ch = *end_->incoming;
    std::unique_lock lock(ch.mutex);
    if (nonblocking && ch.count == 0 && !ch.closed)
        return std::unexpected(std::make_error_code(std::errc::operation_would_block));
    for (;;) {
        if (ch.count != 0) {
            // A read never wraps, so it may return fewer bytes than are held.
            const std::size_t k = std::min({buffer.size(), ch.count, ch.storage.size() - ch.head});
            std::memcpy(buffer.data(), ch.storage.data() + ch.head, k);
            ch.head += k;
            ch.count -= k;
            if (ch.head == ch.storage.size() || ch.count == 0) ch.head = 0;
            lock.unlock();
            ch.cv.notify_all();
            end_->outgoing->wake();
            return k;
        }
        if (ch.closed) return 0;
        if (!deadline) {
            ch.cv.wait(lock);
            continue;
        }
        if (clock.now() >= *deadline)
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        clock.wait_until(ch.cv, lock, *deadline);
    }
}

std::expected<std::size_t, std::error_code> MemoryPipeHandle::write(
    std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return 0;
    bool nonblocking;
    {
        std::lock_guard guard(options_->mutex);
        nonblocking = options_->nonblocking;
    }
    Channel& ch = *end_->outgoing;
    std::unique_lock lock(ch.mutex);
    while (ch.count >= memory_pipe_capacity) {
        if (ch.closed) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
        if (nonblocking)
            return std::unexpected(std::make_error_code(std::errc::operation_would_block));
        ch.cv.wait(lock);
    }
    if (ch.closed) return std::unexpected(std::make_error_code(std::errc::broken_pipe));
    const std::size_t k = std::min(bytes.size(), memory_pipe_capacity - ch.count);
    ch.grow_for(k);
    const std::size_t size = ch.storage.size();
    const std::size_t tail = (ch.head + ch.count) % size;
    const std::size_t first = std::min(k, size - tail);
    std::memcpy(ch.storage.data() + tail, bytes.data(), first);
    std::memcpy(ch.storage.data(), bytes.data() + first, k - first);
    ch.count += k;
    lock.unlock();
    ch.cv.notify_all();
    ch.wake();
    return k;
}

MemoryPipeHandle MemoryPipeHandle::try_clone() const {
    MemoryPipeHandle copy;
    copy.end_ = end_;
    copy.options_ = std::make_shared<Options>();
    std::lock_guard guard(options_->mutex);
    copy.options_->timeout = options_->timeout;
    copy.options_->nonblocking = options_->nonblocking;
    return copy;
}

void MemoryPipeHandle::shutdown() {
    end_->incoming->close();
    end_->outgoing->close();
}

void MemoryPipeHandle::set_read_timeout(std::optional<std::chrono::nanoseconds> timeout) {
    std::lock_guard guard(options_->mutex);
    options_->timeout = timeout;
}

void MemoryPipeHandle::set_nonblocking(bool on) {
    std::lock_guard guard(options_->mutex);
    options_->nonblocking = on;
}

void MemoryPipeHandle::set_wake_callback(std::function<void()> callback) {
    auto f = callback ? std::make_shared<std::function<void()>>(std::move(callback)) : nullptr;
    std::lock_guard guard(end_->incoming->callback_mutex);
    end_->incoming->callback = std::move(f);
}

void MemoryPipeHandle::wake() {
    end_->incoming->wake();
}

}  // namespace velmora::protocol

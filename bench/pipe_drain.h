// A pipe and the thread that drains it, in 64 KiB reads as cat and a
// terminal do: what the benchmarks write into the pipe is counted, and on
// request copied into a file, kept whole, or searched for the synchronized
// output markers (CSI ? 2026 h and l) that wrap each frame.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

class pipe_drain {
public:
    static constexpr char BEGIN_SYNC[] = "\x1b[?2026h";
    static constexpr char END_SYNC[] = "\x1b[?2026l";
    static constexpr size_t SYNC_LENGTH = 8;        // both markers
    static constexpr size_t SYNC_PREFIX_LENGTH = 7; // "\x1b[?2026", common to both

    // copy_fd: a file that gets every byte read (-1: none).  count_frames:
    // look for the markers, which costs a search of every byte.
    explicit pipe_drain(int copy_fd = -1, bool count_frames = false) : copy_fd_(copy_fd), count_frames_(count_frames)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            perror("pipe_drain: pipe");
            exit(1);
        }
        read_fd_ = fds[0];
        write_fd_ = fds[1];
        thread_ = std::thread([this] { run(); });
    }

    ~pipe_drain()
    {
        close(write_fd_);
        thread_.join();
        close(read_fd_);
    }

    int write_fd() const { return write_fd_; }

    // Bytes read so far.
    uint64_t bytes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return bytes_;
    }

    // Wait until count bytes in all have been read; false after 120 s.
    bool wait_for_bytes(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(120), [&] { return bytes_ >= count; });
    }

    // Keep every byte read from now on.
    void start_capture()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capture_.clear();
        capturing_ = true;
    }

    std::string take_capture()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        capturing_ = false;
        return std::move(capture_);
    }

    // Wait until count end markers have been read; false after 60 s.
    bool wait_for_ends(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ends_ >= count; });
    }

    uint64_t begins()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return begins_;
    }
    uint64_t ends()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return ends_;
    }
    // Bytes read up to the end of the last end marker.
    uint64_t last_end_at()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_end_at_;
    }

private:
    void run()
    {
        // The last SYNC_PREFIX_LENGTH bytes of one read stand before the next,
        // so that a marker cut in two is found; a whole marker never fits in
        // them, so none is counted twice.
        constexpr size_t READ_SIZE = 1 << 16;
        std::vector<char> buffer(SYNC_PREFIX_LENGTH + READ_SIZE);
        size_t carried = 0;
        uint64_t total = 0; // bytes read before buffer[carried]
        for (;;) {
            ssize_t n = read(read_fd_, buffer.data() + carried, READ_SIZE);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            if (copy_fd_ >= 0 && write(copy_fd_, buffer.data() + carried, size_t(n)) != n) {
                perror("pipe_drain: writing the copy");
                exit(1);
            }
            std::lock_guard<std::mutex> lock(mutex_);
            bytes_ += uint64_t(n);
            if (capturing_) {
                capture_.append(buffer.data() + carried, size_t(n));
            }
            if (count_frames_) {
                size_t length = carried + size_t(n);
                const char* at = buffer.data();
                const char* end = buffer.data() + length;
                while ((at = static_cast<const char*>(memmem(at, size_t(end - at), BEGIN_SYNC, SYNC_PREFIX_LENGTH))) !=
                       nullptr) {
                    if (end - at < ptrdiff_t(SYNC_LENGTH)) {
                        break; // the last byte comes with the next read
                    }
                    if (at[SYNC_PREFIX_LENGTH] == 'h') {
                        begins_++;
                    } else if (at[SYNC_PREFIX_LENGTH] == 'l') {
                        ends_++;
                        last_end_at_ = total - carried + uint64_t(at - buffer.data()) + SYNC_LENGTH;
                    }
                    at += SYNC_PREFIX_LENGTH;
                }
                total += size_t(n);
                size_t keep = length < SYNC_PREFIX_LENGTH ? length : SYNC_PREFIX_LENGTH;
                memmove(buffer.data(), buffer.data() + length - keep, keep);
                carried = keep;
            }
            changed_.notify_all();
        }
    }

    int copy_fd_;
    bool count_frames_;
    int read_fd_ = -1;
    int write_fd_ = -1;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t bytes_ = 0;
    bool capturing_ = false;
    std::string capture_;
    uint64_t begins_ = 0;
    uint64_t ends_ = 0;
    uint64_t last_end_at_ = 0;
};

// Test helpers for scripts that come from a pipe: the read end of a pipe that
// a thread fills, as the writer on the other side of a shell's pipe does.
//
// Header-only; for the unit tests (those of src/script and src/app use it).
#pragma once

#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>

#include <gtest/gtest.h>

// A pipe that a thread fills with bytes and then closes; the test reads from
// read_fd (and closes it, or hands it on).  The destructor waits for the
// thread.
struct pipe_source {
    explicit pipe_source(const std::string& bytes)
    {
        // A reader that stops at the end of the script leaves bytes unread:
        // the writer's write then fails instead of killing the tests.
        std::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        read_fd = fds[0];
        int write_fd = fds[1];
        writer = std::thread([bytes, write_fd] {
            size_t done = 0;
            while (done < bytes.size()) {
                ssize_t n = write(write_fd, bytes.data() + done, bytes.size() - done);
                if (n <= 0)
                    break; // the reader closed its end
                done += static_cast<size_t>(n);
            }
            close(write_fd);
        });
    }
    ~pipe_source()
    {
        if (writer.joinable())
            writer.join();
    }
    pipe_source(const pipe_source&) = delete;
    pipe_source& operator=(const pipe_source&) = delete;

    int read_fd; // read end: closed by the test or by whoever it is handed to
    std::thread writer;
};

// More control over a program on the test pty: resizing the terminal, and
// starting the program through a small launcher (this test binary run again)
// that sets up what start_program cannot: a process group that job control
// signals can stop, standard output closed, a pipe with no reader, or a root
// without the capabilities that pass over file permissions.
#pragma once

#include "pty_terminal.h"

// What the launcher sets up before it runs the program.
constexpr int LAUNCH_JOB = 0;                // stoppable by SIGTSTP, as a shell's job
constexpr int LAUNCH_STDOUT_CLOSED = 1;      // descriptor 1 closed
constexpr int LAUNCH_STDOUT_BROKEN_PIPE = 2; // descriptor 1 a pipe whose reader has gone
constexpr int LAUNCH_NO_DAC_OVERRIDE = 3;    // root that file permissions hold for
constexpr int LAUNCH_CANNOT_SET_UP = 125;    // the launcher's exit code when a setup failed

// The options that make start_program run options' program through the
// launcher with the setup (LAUNCH_*); the pid is still the program's own.
run_options through_launcher(const run_options& options, int setup);

// Give the pty and the emulator a new size; the kernel sends SIGWINCH to
// the program, as a terminal window being resized does.  rows, columns 1..500.
void resize_terminal(pty_terminal* t, int rows, int columns);

// Pump until the program has stopped (as by SIGTSTP); false at the timeout
// or if it ended instead.
bool wait_for_stopped(pty_terminal* t, int timeout_ms = WAIT_DEFAULT_MS);

// Pump until a stopped program has been continued; false at the timeout or
// if it ended instead.
bool wait_for_continued(pty_terminal* t, int timeout_ms = WAIT_DEFAULT_MS);

// zorek FILE: show a GIF87a picture, refuse a RAW one, or play a script.
// zorek --help, zorek --version: the usage or the version, nothing else.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "app/app.h"
#include "screen/screen.h"

int main(int argc, char** argv)
{
    // A standard stream closed by the caller is opened on /dev/null, so that
    // no file the program opens later (the terminal) takes its number.
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF)
            open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);

    // On a terminal every message is there before the call returns; into a
    // file or a pipe, standard output is fully buffered and flushed at exit.
    if (isatty(STDOUT_FILENO))
        std::setvbuf(stdout, nullptr, _IONBF, 0);
    else
        std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);

    // The options touch neither the terminal nor the screen.  A reader of
    // their text that went away ends the program, as it does a filter.
    int16_t option = read_option(argc, argv);
    if (option != OPTION_NONE)
        return write_option_text(option);

    // A reader of standard output that went away must not end the program
    // with the terminal still in raw mode: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    // Likewise a file size limit (ulimit -f) that a write meets, into a
    // redirected standard output or the copy kept of a piped script: the
    // write fails (EFBIG) and is handled as a full disk.
    std::signal(SIGXFSZ, SIG_IGN);

    // The screen on the controlling terminal, the keys from standard input;
    // the break ends the program.
    start_screen(screen_setup{SCREEN_ON_TERMINAL, KEYS_FROM_STANDARD_INPUT, 0, 0, 0, -1, nullptr});
    int16_t status = run_entry(argc, argv);
    stop_screen();
    std::fflush(stdout);
    return status & 0xFF;
}

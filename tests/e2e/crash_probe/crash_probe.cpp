// The crash probe of the end-to-end tests: the screen on the terminal as a
// picture's key wait leaves it (raw modes, the alternate screen, the cursor
// hidden), then, at the first key, a real crash of the kind named, made by
// the processor or the C++ runtime as a fault in the program would be.
// Built beside the tests and never installed: the program itself holds no
// way to crash on purpose, so nothing a user sets can make it.
//
//   crash_probe KIND    KIND: segv bus fpe fpe-thread trap ill abort terminate
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#include "screen/screen.h"

// In the sanitizer build the crash goes to the program's own handler and on
// to the default action, as in every other build, rather than to the
// sanitizer's report of a deadly signal.
extern "C" __attribute__((no_sanitize("address", "undefined"))) const char* __asan_default_options()
{
    return "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";
}

namespace {

constexpr int16_t PROBE_MODE = 19; // 320 x 200 in 256 colours

// Both operands unknown to the compiler, so that the processor divides.
void divide_by_zero()
{
    volatile int one = 1;
    volatile int zero = 0;
    volatile int quotient = one / zero;
    (void)quotient;
}

// A read past the end of a file mapped in: the kernel raises SIGBUS.
void read_past_mapped_file()
{
    char name[] = "/tmp/zorek-crash-probe-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0)
        return;
    unlink(name);
    volatile char* page =
        static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0)); // the file is empty
    if (page != MAP_FAILED)
        (void)page[0];
}

// Crash as kind says; returns only for a kind it does not know.
void crash(const std::string& kind)
{
    if (kind == "segv") {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
    } else if (kind == "bus") {
        read_past_mapped_file();
    } else if (kind == "fpe") {
        divide_by_zero();
    } else if (kind == "fpe-thread") {
        // As a fault in one of the threads that libraries draw on.
        std::thread worker(divide_by_zero);
        worker.join();
    } else if (kind == "trap") {
#if defined(__x86_64__) || defined(__i386__)
        __asm__ volatile("int3");
#else
        raise(SIGTRAP);
#endif
    } else if (kind == "ill") {
        __builtin_trap();
    } else if (kind == "abort") {
        std::abort();
    } else if (kind == "terminate") {
        throw std::runtime_error("the crash probe's uncaught exception");
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: crash_probe segv|bus|fpe|fpe-thread|trap|ill|abort|terminate\n");
        return 2;
    }
    start_screen(screen_setup{SCREEN_ON_TERMINAL, KEYS_FROM_STANDARD_INPUT, 0, 0, 0, -1, nullptr});
    if (set_video_mode(PROBE_MODE) == 0) {
        stop_screen();
        std::fprintf(stderr, "crash_probe: no graphics mode on this terminal\n");
        return 3;
    }
    set_color(4);
    for (int16_t y = 50; y < 150; ++y)
        for (int16_t x = 80; x < 240; ++x)
            set_pixel(x, y);
    get_key();
    crash(argv[1]);
    stop_screen();
    std::fprintf(stderr, "crash_probe: %s did not crash\n", argv[1]);
    return 4;
}

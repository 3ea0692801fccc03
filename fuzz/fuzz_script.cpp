// Fuzz target: the script player on the screen model.
//
// The player opens its file by name, and again on every jump, so the script
// part is written to a file in a private directory first.  A script may loop
// for ever by design (a jump back to its own label); the jump limit ends such
// a run, and every key wait ends at the latest when the queue runs dry.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "fuzz_targets.h"
#include "screen/screen.h"
#include "script/script.h"

namespace {

constexpr const char* TARGET = "fuzz_script";
constexpr long JUMP_LIMIT = 100; // enough for every loop of a seed to come round a few times
constexpr int16_t ROWS = 25;
constexpr int16_t COLUMNS = 80;

std::string g_directory; // made once, removed at exit
std::string g_file_name; // the script file in it

// Remove the script file and its directory; at exit.
void remove_script_directory()
{
    unlink(g_file_name.c_str());
    rmdir(g_directory.c_str());
}

// Make the private directory under TMPDIR (or /tmp) and name the file in it.
void make_script_directory()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/zorek-fuzz-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        fail_fuzz_check(TARGET, "mkdtemp");
    g_directory = pattern;
    g_file_name = g_directory + "/script";
    std::atexit(remove_script_directory);
}

// Write the script file afresh with count bytes.
void write_script_file(const uint8_t* bytes, size_t count)
{
    int fd = open(g_file_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        fail_fuzz_check(TARGET, "cannot write the script file");
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n <= 0)
            fail_fuzz_check(TARGET, "cannot write the script file");
        bytes += n;
        count -= static_cast<size_t>(n);
    }
    close(fd);
}

// The number of open file descriptors on the script file.
int count_script_streams()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr)
        return 0; // no /proc: nothing to check
    while (dirent* entry = readdir(dir)) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && g_file_name.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
            count++;
    }
    closedir(dir);
    return count;
}

} // namespace

int fuzz_script(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (g_directory.empty())
        make_script_directory();
    keyed_input in = split_keyed_input(data, size);
    write_script_file(in.rest, in.rest_count);
    start_screen_model(ROWS, COLUMNS);
    push_test_keys(reinterpret_cast<const char*>(in.keys), in.key_count);
    limit_script_jumps(JUMP_LIMIT);

    bool broke = false;
    int16_t result = 0;
    try {
        result = play_script(g_file_name.c_str());
    } catch (const screen_break&) {
        broke = true; // the key queue ran dry at a wait: the program's end
    }

    if (!broke && (result < -1 || result > 255))
        fail_fuzz_check(TARGET, "a result outside -1..255");
    if (get_video_mode() != DEFAULT_MODE)
        fail_fuzz_check(TARGET, "a script left the text mode");
    int16_t row, column;
    get_text_position(&row, &column);
    if (row < 1 || row > ROWS || column < 1 || column > COLUMNS)
        fail_fuzz_check(TARGET, "the text position is off the screen");
    if (get_text_color() < 0 || get_text_color() > 31 || get_bk_color() < 0 || get_bk_color() > 7)
        fail_fuzz_check(TARGET, "a colour out of range");
    // The player keeps its one stream open after the end, and closes it at
    // the next start or jump: never more than one.
    if (count_script_streams() > 1)
        fail_fuzz_check(TARGET, "more than one stream left open");
    return 0;
}

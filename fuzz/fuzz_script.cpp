// Fuzz target: the script player on the screen model.
//
// The player opens its file by name, and again on every jump, so the script
// part is written to a file in a private directory first.  A script may loop
// for ever by design (a jump back to its own label); the jump limit ends such
// a run, and every key wait ends at the latest when the queue runs dry.  The
// same script is then played from a pipe, as a file that is read once, and
// must leave the same screen and result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
        char link[sizeof "/proc/self/fd/" + sizeof entry->d_name];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%s", entry->d_name);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n > 0 && g_file_name.compare(0, std::string::npos, target, static_cast<size_t>(n)) == 0)
            count++;
    }
    closedir(dir);
    return count;
}

// What a run left on the model.
struct run_snapshot {
    bool broke;     // the key queue ran dry at a wait
    int16_t result; // -1..255 when not broke
    int16_t row, column;
    int16_t text_color, bk_color;
    size_t keys_left;
    text_cell cells[ROWS][COLUMNS];
};

run_snapshot g_from_file, g_from_pipe; // static: too large for the stack

void take_snapshot(bool broke, int16_t result, run_snapshot* shot)
{
    std::memset(shot, 0, sizeof *shot);
    shot->broke = broke;
    shot->result = broke ? 0 : result;
    get_text_position(&shot->row, &shot->column);
    shot->text_color = get_text_color();
    shot->bk_color = get_bk_color();
    shot->keys_left = count_waiting_keys();
    for (int16_t r = 0; r < ROWS; ++r)
        for (int16_t c = 0; c < COLUMNS; ++c)
            shot->cells[r][c] = read_text_cell(static_cast<int16_t>(r + 1), static_cast<int16_t>(c + 1));
}

bool same_run(const run_snapshot& a, const run_snapshot& b)
{
    if (a.broke != b.broke || a.result != b.result || a.row != b.row || a.column != b.column ||
        a.text_color != b.text_color || a.bk_color != b.bk_color || a.keys_left != b.keys_left)
        return false;
    for (int16_t r = 0; r < ROWS; ++r)
        for (int16_t c = 0; c < COLUMNS; ++c)
            if (a.cells[r][c].glyph != b.cells[r][c].glyph || a.cells[r][c].attr != b.cells[r][c].attr)
                return false;
    return true;
}

// Play the script part from the start, with the keys: from its file by name,
// or from a pipe with its first six bytes handed over as the entry does.
// Returns false, having played nothing, when the pipe cannot hold it all.
bool play_once(const keyed_input& in, bool from_pipe, run_snapshot* shot)
{
    int pipe_fds[2] = {-1, -1};
    size_t head = in.rest_count < 6 ? in.rest_count : 6;
    if (from_pipe) {
        // The whole script goes into the pipe before the play: no writer
        // thread, and the same bytes whatever the timing.
        if (pipe(pipe_fds) != 0)
            return false;
        size_t rest = in.rest_count - head;
        int capacity = fcntl(pipe_fds[1], F_SETPIPE_SZ, static_cast<int>(rest < 4096 ? 4096 : rest));
        if (capacity < 0 || static_cast<size_t>(capacity) < rest ||
            (rest > 0 && write(pipe_fds[1], in.rest + head, rest) != static_cast<ssize_t>(rest))) {
            close(pipe_fds[0]);
            close(pipe_fds[1]);
            return false;
        }
        close(pipe_fds[1]);
    }
    start_screen_model(ROWS, COLUMNS);
    push_keys(reinterpret_cast<const char*>(in.keys), in.key_count);
    limit_script_jumps(JUMP_LIMIT);
    bool broke = false;
    int16_t result = 0;
    try {
        result = from_pipe ? play_opened_script(nullptr, pipe_fds[0], in.rest, head) : play_script(g_file_name.c_str());
    } catch (const screen_break&) {
        broke = true; // the key queue ran dry at a wait: the program's end
    }
    take_snapshot(broke, result, shot);
    return true;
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
    play_once(in, false, &g_from_file);

    if (!g_from_file.broke && (g_from_file.result < -1 || g_from_file.result > 255))
        fail_fuzz_check(TARGET, "a result outside -1..255");
    if (get_video_mode() != DEFAULT_MODE)
        fail_fuzz_check(TARGET, "a script left the text mode");
    if (g_from_file.row < 1 || g_from_file.row > ROWS || g_from_file.column < 1 || g_from_file.column > COLUMNS)
        fail_fuzz_check(TARGET, "the text position is off the screen");
    if (g_from_file.text_color < 0 || g_from_file.text_color > 31 || g_from_file.bk_color < 0 ||
        g_from_file.bk_color > 7)
        fail_fuzz_check(TARGET, "a colour out of range");
    // The player keeps its one stream open after the end, and closes it at
    // the next start or jump: never more than one.
    if (count_script_streams() > 1)
        fail_fuzz_check(TARGET, "more than one stream left open");

    if (play_once(in, true, &g_from_pipe) && !same_run(g_from_file, g_from_pipe))
        fail_fuzz_check(TARGET, "the script from a pipe plays otherwise than from its file");
    return 0;
}

// The real binary when something comes between it and its input: signals
// while a read waits, replies that come late and in pieces, a file renamed
// over while its menu waits, a copy of a piped script that cannot be kept,
// and two programs that want one terminal.
#include <csignal>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "e2e_support.h"
#include "pty_control.h"

using InterruptedReadE2e = E2eTest;

namespace {

bool file_exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

void touch(const std::string& path)
{
    std::ofstream out(path);
}

// Eight pure colours twice over: each survives the 6-bit palette exactly.
std::vector<rgb_color> make_pure_palette16()
{
    std::vector<rgb_color> colors;
    for (int i = 0; i < 16; i++)
        colors.push_back({static_cast<uint8_t>(i & 1 ? 255 : 0),
                          static_cast<uint8_t>(i & 2 ? 255 : 0),
                          static_cast<uint8_t>(i & 4 ? 255 : 0)});
    return colors;
}

// Noise, so that the picture's data is long.
uint8_t noise_pixel(int x, int y)
{
    uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
    h *= 2654435761u;
    return static_cast<uint8_t>(h >> 28);
}

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

std::string decode_base64(const std::string& text)
{
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = base64_value(c);
        if (v < 0)
            continue; // padding
        bits = bits << 6 | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFF));
        }
    }
    return out;
}

// The pixels of the last whole kitty image in the output, RGBA, and its size;
// empty when there is none.
std::string last_kitty_image(const std::string& output, int* width, int* height)
{
    const std::string HEADER = "\x1b_Ga=T,";
    const std::string CHUNK = "\x1b_Gm=1,q=2;";
    const std::string LAST = "\x1b_Gm=0";
    *width = *height = 0;
    for (size_t at = output.rfind(HEADER); at != std::string::npos; at = output.rfind(HEADER, at - 1)) {
        size_t header_end = output.find("\x1b\\", at);
        size_t last = output.find(LAST, at);
        size_t s = output.find(",s=", at), v = output.find(",v=", at);
        if (header_end != std::string::npos && last != std::string::npos && s < header_end && v < header_end) {
            // Each chunk is base64 of its own, padded.
            std::string pixels;
            for (size_t c = output.find(CHUNK, header_end); c != std::string::npos && c < last;
                 c = output.find(CHUNK, c + 1)) {
                size_t start = c + CHUNK.size();
                pixels += decode_base64(output.substr(start, output.find("\x1b\\", start) - start));
            }
            *width = std::atoi(output.c_str() + s + 3);
            *height = std::atoi(output.c_str() + v + 3);
            return pixels;
        }
        if (at == 0)
            break;
    }
    return std::string();
}

// Rows of the image that differ from the picture's pixels, for messages;
// empty when it equals them.
std::string compare_with_picture(const std::string& rgba, int width, int height, int want_width, int want_height,
                                 const std::vector<rgb_color>& colors, uint8_t (*pixel)(int, int))
{
    if (width != want_width || height != want_height)
        return "an image of " + std::to_string(width) + " x " + std::to_string(height);
    if (rgba.size() != static_cast<size_t>(width) * height * 4)
        return std::to_string(rgba.size()) + " bytes of pixels";
    std::string wrong;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const rgb_color& c = colors[pixel(x, y)];
            const unsigned char* p = reinterpret_cast<const unsigned char*>(rgba.data()) + (y * width + x) * 4;
            if (p[0] != c.red || p[1] != c.green || p[2] != c.blue) {
                wrong += "row " + std::to_string(y) + " from column " + std::to_string(x) + "\n";
                break;
            }
        }
        if (wrong.size() > 400)
            break;
    }
    return wrong;
}

// Resize the terminal, then stop the program and continue it, while it waits
// in a read.
void resize_stop_and_continue(pty_terminal* t, int rows, int columns)
{
    resize_terminal(t, rows, columns);
    pump_terminal(t, 100);
    kill(t->pid, SIGTSTP);
    ASSERT_TRUE(wait_for_stopped(t)) << "not stopped";
    pump_terminal(t, 100);
    kill(t->pid, SIGCONT);
    ASSERT_TRUE(wait_for_continued(t)) << "not continued";
    pump_terminal(t, 100);
}

} // namespace

// A writer that pauses in the middle of the logical screen descriptor and
// again inside the image data, while the window is resized and the program
// stopped and continued: the reads go on, and the whole picture is drawn.
TEST_F(InterruptedReadE2e, APictureFromAFifoIsDrawnWholeThroughResizesAndStops)
{
    const std::vector<rgb_color> colors = make_pure_palette16();
    std::string picture = dir + "/noise.gif";
    ASSERT_TRUE(write_gif87a(picture, 320, 200, colors, noise_pixel, false));
    ASSERT_GT(read_file(picture).size(), 30000u);
    run_options options = through_bash("mkfifo \"$3/fifo\" || exit 1; {"
                                       " head -c 9 \"$2\"; : > \"$3/paused-1\";"
                                       " until [ -e \"$3/go-1\" ]; do sleep 0.02; done;"
                                       " tail -c +10 \"$2\" | head -c 20000; : > \"$3/paused-2\";"
                                       " until [ -e \"$3/go-2\" ]; do sleep 0.02; done;"
                                       " tail -c +20010 \"$2\"; } > \"$3/fifo\" & exec \"$1\" \"$3/fifo\"",
                                       picture,
                                       dir);
    // Kitty images carry the framebuffer's own pixels.
    options.term = "xterm-kitty";
    options.extra_replies = {{KITTY_QUERY, KITTY_QUERY_OK}};
    launch(through_launcher(options, LAUNCH_JOB));
    for (int pause = 1; pause <= 2; pause++) {
        SCOPED_TRACE("pause " + std::to_string(pause));
        std::string n = std::to_string(pause);
        ASSERT_TRUE(wait_until(&term, [&] { return file_exists(dir + "/paused-" + n); })) << describe_terminal();
        pump_terminal(&term, 200); // the program reads what came and waits for more
        ASSERT_TRUE(is_running(&term)) << describe_terminal();
        resize_stop_and_continue(&term, 25 + 5 * pause, 80 + 10 * pause);
        ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0)) << describe_terminal();
        touch(dir + "/go-" + n);
    }
    ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
    pump_terminal(&term, 100);
    int width = 0, height = 0;
    std::string rgba = last_kitty_image(term.output, &width, &height);
    EXPECT_EQ(compare_with_picture(rgba, width, height, 320, 200, colors, noise_pixel), "");
    send_keys(&term, "k");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    expect_terminal_restored(&term);
}

// The open of a FIFO waits for its writer: a resize, a stop and a continue
// meanwhile do not end it.
TEST_F(InterruptedReadE2e, AFifoScriptOpenedBeforeItsWriterPlaysWhole)
{
    std::string script = make_fixture("menu.scr", MENU_SCRIPT);
    launch(through_launcher(through_bash("mkfifo \"$3/fifo\" || exit 1; {"
                                         " until [ -e \"$3/go\" ]; do sleep 0.02; done; cat \"$2\" > \"$3/fifo\"; } &"
                                         " exec \"$1\" \"$3/fifo\"",
                                         script,
                                         dir),
                            LAUNCH_JOB));
    ASSERT_TRUE(wait_for_text(&term, BANNER_START)) << describe_terminal();
    pump_terminal(&term, 200);
    resize_stop_and_continue(&term, 30, 90);
    ASSERT_TRUE(is_running(&term)) << describe_exit(wait_for_exit(&term, 0)) << describe_terminal();
    touch(dir + "/go");
    ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
    send_keys(&term, "2");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 22") << describe_terminal();
    EXPECT_EQ(read_row(&term, 0), "Choose 1-3:B") << describe_terminal();
    expect_terminal_restored(&term);
}

namespace {

using SlowLinkE2e = E2eTest;

// A 320 x 200 picture all red.
bool write_red_gif(const std::string& path)
{
    return write_gif87a(
        path, 320, 200, make_pure_palette16(), [](int, int) { return uint8_t(1); }, false);
}

} // namespace

// The replies to the queries at start come after the wait for them and in
// pieces far apart: they are never keys, and a key typed after them is.
TEST_F(SlowLinkE2e, RepliesInPiecesAreNeverKeys)
{
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    std::string picture = dir + "/red.gif";
    ASSERT_TRUE(write_red_gif(picture));
    struct {
        const char* name;
        std::string file;
        int delay_ms, gap_ms;
        bool split_at_esc;
        bool type_behind; // the key is typed while the replies are still coming
        std::string key, exit;
    } const CASES[] = {
        {"a menu, the replies one byte per 200 ms", menu, 0, 200, false, false, "2", "exit 22"},
        {"a menu, the replies 350 ms late and split after their ESC by 100 ms",
         menu,
         350,
         100,
         true,
         false,
         "2",
         "exit 22"},
        {"a menu, a key typed behind replies one byte per 200 ms", menu, 0, 200, false, true, "2", "exit 22"},
        {"a picture, the replies one byte per 200 ms", picture, 0, 200, false, false, "k", "exit 0"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(c.file);
        options.reply_delay_ms = c.delay_ms;
        options.reply_gap_ms = c.gap_ms;
        options.reply_split_at_esc = c.split_at_esc;
        launch(options);
        if (c.type_behind) {
            ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
            ASSERT_TRUE(has_delayed_replies(&term)) << "the replies came before the key";
            send_keys_after_replies(&term, c.key);
        }
        wait_until(&term, [&] { return !has_delayed_replies(&term); }); // or the program ended
        pump_terminal(&term, 300);
        if (!c.type_behind) {
            if (!is_running(&term)) {
                ADD_FAILURE() << "a reply was read as a key: " << describe_exit(wait_for_exit(&term, 0)) << "\n"
                              << describe_terminal();
                continue;
            }
            send_keys(&term, c.key);
        }
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        if (c.file == menu) {
            EXPECT_EQ(read_row(&term, 0), "Choose 1-3:B") << describe_terminal();
        }
        expect_terminal_restored(&term);
    }
}

// With no reply owed an Esc is 27 after the short wait, whatever follows it
// later: at once when the terminal answered, and a second after the start
// when it answers nothing.
TEST_F(SlowLinkE2e, AnEscWithNoReplyOwedIsTheEscKey)
{
    std::string script = make_fixture("esc.scr", "Press" + SC_KEY_EXIT + "-");
    struct {
        const char* name;
        bool answer_queries;
        int settle_ms; // after the text shows, before the Esc
    } const CASES[] = {
        {"the terminal answered", true, 100},
        {"the terminal answers nothing", false, 1500},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = zorek(script);
        options.answer_queries = c.answer_queries;
        launch(options);
        ASSERT_TRUE(wait_for_text(&term, "Press")) << describe_terminal();
        pump_terminal(&term, c.settle_ms);
        send_keys(&term, "\x1b");
        pump_terminal(&term, 300);
        send_keys(&term, "[A"); // would make Up of a sequence still awaited
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 27") << describe_terminal();
        expect_terminal_restored(&term);
    }
}

namespace {

using JumpE2e = E2eTest;

} // namespace

// An editor that saves by rename, a removal or a chmod while the menu waits:
// the jump searches the file on the screen.
TEST_F(JumpE2e, AJumpSearchesTheFileThatWasOpened)
{
    struct {
        const char* name;
        void (*change)(const std::string& live, const std::string& dir);
        bool without_dac_override; // root reads a file of mode 000 otherwise
    } const CASES[] = {
        {"another file renamed over its name",
         [](const std::string& live, const std::string& dir) {
             std::ofstream(dir + "/other.scr", std::ios::binary) << SC_LABEL + "2X" + SC_EXIT + byte_of(9);
             ASSERT_EQ(rename((dir + "/other.scr").c_str(), live.c_str()), 0);
         },
         false},
        {"removed", [](const std::string& live, const std::string&) { ASSERT_EQ(unlink(live.c_str()), 0); }, false},
        {"made unreadable",
         [](const std::string& live, const std::string&) { ASSERT_EQ(chmod(live.c_str(), 0), 0); },
         true},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        std::string live = make_fixture("live.scr", MENU_SCRIPT);
        run_options options = zorek(live);
        launch(c.without_dac_override ? through_launcher(options, LAUNCH_NO_DAC_OVERRIDE) : options);
        ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
        c.change(live, dir);
        send_keys(&term, "2");
        exit_result result = wait_for_exit(&term);
        if (result.exited && result.code == LAUNCH_CANNOT_SET_UP) {
            std::printf("skipped: %s\n", c.name);
            continue;
        }
        EXPECT_EQ(describe_exit(result), "exit 22") << describe_terminal();
        EXPECT_EQ(read_row(&term, 0), "Choose 1-3:B") << describe_terminal();
        expect_terminal_restored(&term);
        unlink(live.c_str());
    }
}

// A piped menu jumps through the copy kept of it: on a small filesystem too,
// and where no copy can be made, its jump says why before the 255.
TEST_F(JumpE2e, APipedMenuJumpsThroughItsCopyOrSaysWhyItCannot)
{
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    mkdir((dir + "/small").c_str(), 0700);
    struct {
        const char* name;
        std::string command;
        std::string exit;
        std::string errors; // after "zorek: /dev/fd/N: "
    } const CASES[] = {
        // In a mount namespace of its own, so that nothing outlives the run;
        // 125 where it cannot be made.
        {"a TMPDIR of 4 MiB",
         "unshare -m true 2>/dev/null || exit 125; exec unshare -m bash -c"
         " 'mount -t tmpfs -o size=4m none \"$3/small\" 2>/dev/null || exit 125;"
         " TMPDIR=\"$3/small\" exec \"$1\" <(cat \"$2\")' bash \"$1\" \"$2\" \"$3\"",
         "exit 22",
         ""},
        {"a TMPDIR that does not exist",
         "TMPDIR=\"$3/missing\" exec \"$1\" <(cat \"$2\")",
         "exit 255",
         "the script cannot be kept for its jumps: No such file or directory\n"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options = through_bash(c.command, menu, dir);
        options.stderr_file = dir + "/errors.txt";
        launch(options);
        if (!wait_for_text(&term, "Choose 1-3:", 3000)) {
            exit_result result = wait_for_exit(&term);
            if (result.exited && result.code == 125) {
                std::printf("skipped: %s: no mount namespace\n", c.name);
                continue;
            }
            ADD_FAILURE() << describe_exit(result) << describe_terminal();
            continue;
        }
        send_keys(&term, "2");
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        std::string errors = read_file(options.stderr_file);
        if (c.errors.empty()) {
            EXPECT_EQ(errors, "");
        } else {
            EXPECT_EQ(errors.compare(0, 15, "zorek: /dev/fd/"), 0) << errors;
            size_t reason = errors.find(": ", 15);
            EXPECT_EQ(reason == std::string::npos ? errors : errors.substr(reason + 2), c.errors);
        }
        expect_terminal_restored(&term);
    }
}

namespace {

using OneTerminalE2e = E2eTest;

} // namespace

// Two programs that want the terminal in one process group (a shell without
// job control, the first started with &): the second waits until the first
// has given the terminal back, so that neither takes the other's raw modes
// for the terminal's.  A terminating signal still ends the one that waits.
TEST_F(OneTerminalE2e, TwoProgramsInOneGroupTakeTheTerminalInTurn)
{
    std::string menu = make_fixture("menu.scr", MENU_SCRIPT);
    // The first plays a FIFO whose writer waits for the test: it holds the
    // terminal until then.
    const std::string FIRST = "mkfifo \"$3/long.scr\" || exit 1;"
                              " { printf First; until [ -e \"$3/go\" ]; do sleep 0.02; done; printf ' done'; }"
                              " > \"$3/long.scr\" & \"$1\" \"$3/long.scr\" & sleep 0.3; ";
    struct {
        const char* name;
        std::string second; // the rest of the shell's command line
        std::string key;    // for the second's menu, once it shows
        std::string said;   // what the shell says of the second
    } const CASES[] = {
        {"the second plays its menu after the first", "\"$1\" \"$2\"; echo \"second $?\"", "2", "second 22"},
        {"the second is ended while it waits",
         "\"$1\" \"$2\" & b=$!; sleep 0.3; kill $b; wait $b; echo \"second $?\"; wait",
         "",
         "second 143"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        unlink((dir + "/long.scr").c_str());
        unlink((dir + "/go").c_str());
        run_options options;
        options.program = "/bin/sh";
        options.args = {"-c", FIRST + c.second, "sh", ZOREK_BINARY, menu, dir};
        launch(options);
        ASSERT_TRUE(wait_for_output(&term, BANNER_START)) << describe_terminal();
        pump_terminal(&term, 800);
        // The first's text waits in its output until its end; the second
        // has written nothing yet, not even its banner.
        EXPECT_EQ(term.output.find(BANNER_START, term.output.find(BANNER_START) + 1), std::string::npos)
            << "the second took the terminal from the first\n"
            << describe_terminal();
        if (c.key.empty()) {
            EXPECT_TRUE(wait_for_text(&term, c.said)) << describe_terminal();
        }
        touch(dir + "/go");
        if (!c.key.empty()) {
            ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
            pump_terminal(&term, 100);
            send_keys(&term, c.key);
            EXPECT_TRUE(wait_for_text(&term, c.said)) << describe_terminal();
            EXPECT_GE(find_row(&term, "Choose 1-3:B"), 0) << "the key was echoed\n" << describe_terminal();
        }
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
        EXPECT_NE(term.output.find("First done"), std::string::npos) << "the first did not play to its end";
        expect_terminal_restored(&term);
    }
}

// A program stopped by Ctrl-Z gives the terminal back, and its lock with it:
// another one runs in the foreground meanwhile, and after fg the first takes
// the terminal again.
TEST_F(OneTerminalE2e, AStoppedProgramLetsAnotherTakeTheTerminal)
{
    make_fixture("menu.scr", MENU_SCRIPT);
    make_fixture("second.scr", "Second" + SC_KEY_EXIT + "-");
    run_options options;
    options.program = "/bin/bash";
    options.args = {"--norc", "--noprofile", "-i"};
    options.cwd = dir;
    launch(options);
    send_keys(&term, "PS1='$ '\r");
    ASSERT_TRUE(wait_for_text(&term, "$ ")) << describe_terminal();
    pump_terminal(&term, 100);
    struct termios at_prompt; // as readline sets them for its line
    ASSERT_TRUE(read_pty_modes(&term, &at_prompt));
    send_keys(&term, std::string(ZOREK_BINARY) + " menu.scr\r");
    ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
    send_to_terminal(&term, "\x1a"); // Ctrl-Z
    ASSERT_TRUE(wait_for_text(&term, "Stopped")) << describe_terminal();
    send_keys(&term, std::string(ZOREK_BINARY) + " second.scr; echo \"second $?\"\r");
    ASSERT_TRUE(wait_for_text(&term, "Second")) << describe_terminal();
    pump_terminal(&term, 100);
    send_keys(&term, "y");
    ASSERT_TRUE(wait_for_text(&term, "second 121")) << describe_terminal();
    send_keys(&term, "fg\r");
    pump_terminal(&term, 300);
    send_keys(&term, "2");
    ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:B")) << describe_terminal();
    send_keys(&term, "echo \"first $?\"\r");
    ASSERT_TRUE(wait_for_text(&term, "first 22")) << describe_terminal();
    pump_terminal(&term, 100);
    struct termios modes;
    ASSERT_TRUE(read_pty_modes(&term, &modes));
    EXPECT_EQ(modes.c_lflag, at_prompt.c_lflag) << "the shell got the terminal in other modes";
    EXPECT_EQ(modes.c_iflag, at_prompt.c_iflag);
    EXPECT_EQ(modes.c_oflag, at_prompt.c_oflag);
}

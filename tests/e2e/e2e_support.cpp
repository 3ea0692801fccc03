// Fixture and helpers shared by the end-to-end tests.
#include "e2e_support.h"

#include <gif_lib.h>

#include <cstdio>

// Supports the end-to-end tests in three ways: it builds the options a program run starts from,
// writes picture fixtures, and inspects the emulated terminal. A test passes the options to
// launch, which replaces the fixture's one terminal; the row finders and describe_terminal then
// read that terminal's state. The pictures go through one GIF writer that takes its pixels from a
// callback.
run_options zorek(const std::string& file)
{
    run_options options;
    options.args = {file};
    return options;
}

// Bash takes the word after the command as $0, so the command sees the program as $1, the fixture
// as $2 and the directory as $3.
run_options through_bash(const std::string& command, const std::string& fixture, const std::string& dir)
{
    run_options options;
    options.program = "/bin/bash";
    options.args = {"-c", command, "bash", ZOREK_BINARY, fixture, dir};
    return options;
}

// Each label's branch shows its own letter and exits with its own code, so either tells which key
// was taken: 1 gives A and 11, 3 gives C and 33.
const std::string MENU_SCRIPT = SC_CLEAR + "Choose 1-3:" + SC_MENU + "13" + SC_LABEL + "1A" + SC_EXIT + byte_of(11) +
                                SC_LABEL + "2B" + SC_EXIT + byte_of(22) + SC_LABEL + "3C" + SC_EXIT + byte_of(33);

std::vector<rgb_color> make_palette16()
{
    std::vector<rgb_color> colors(16, rgb_color{128, 128, 128});
    colors[0] = {0, 0, 0};
    colors[1] = {255, 0, 0};
    colors[2] = {0, 0, 255};
    return colors;
}

// Takes 0xRRGGBB with nothing above bit 23, as the red part is not masked: 0xC04040 passes,
// 0xFF4100 does not.
bool is_red(unsigned rgb)
{
    return (rgb >> 16) >= 0xC0 && ((rgb >> 8) & 0xFF) <= 0x40 && (rgb & 0xFF) <= 0x40;
}

bool write_noise_gif(const std::string& path)
{
    return write_gif87a(
        path,
        640,
        480,
        make_palette16(),
        [](int x, int y) {
            // Unsigned arithmetic wraps, so the same noise comes out on every run; the top four
            // bits give 0..15, one index for each of the 16 colours.
            uint32_t h = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
            h *= 2654435761u;
            return static_cast<uint8_t>(h >> 28);
        },
        true);
}

bool write_gif87a(const std::string& path, int width, int height, const std::vector<rgb_color>& colors,
                  const std::function<uint8_t(int x, int y)>& pixel, bool interlaced)
{
    std::vector<GifColorType> table;
    for (const rgb_color& c : colors)
        table.push_back({c.red, c.green, c.blue});
    // giflib makes a map only for a power-of-two number of colours; any other count ends here with
    // false.
    ColorMapObject* map = GifMakeMapObject(static_cast<int>(table.size()), table.data());
    if (!map)
        return false;
    int error = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
    if (!gif) {
        GifFreeMapObject(map);
        return false;
    }
    // The version must be chosen before the screen descriptor, which writes the file's header.
    EGifSetGifVersion(gif, false);
    bool ok = EGifPutScreenDesc(gif, width, height, 8, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, width, height, interlaced, nullptr) == GIF_OK;
    // Interlaced rows go in four passes: every 8th from 0, every 8th from 4,
    // every 4th from 2, every 2nd from 1 (GIF87a, appendix E).
    std::vector<int> order;
    if (interlaced) {
        const int STARTS[] = {0, 4, 2, 1};
        const int STEPS[] = {8, 8, 4, 2};
        // For a height of 10 the order is 0 8, 4, 2 6, 1 3 5 7 9.
        for (int pass = 0; pass < 4; pass++)
            for (int y = STARTS[pass]; y < height; y += STEPS[pass])
                order.push_back(y);
    } else {
        for (int y = 0; y < height; y++)
            order.push_back(y);
    }
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    for (int y : order) {
        if (!ok)
            break;
        for (int x = 0; x < width; x++)
            line[static_cast<size_t>(x)] = pixel(x, y);
        ok = EGifPutLine(gif, line.data(), width) == GIF_OK;
    }
    // Closing also releases gif, so it is done after a failed write too; the read below needs the
    // finished file.
    if (EGifCloseFile(gif, &error) != GIF_OK)
        ok = false;
    GifFreeMapObject(map);
    return ok && read_file(path).compare(0, 6, "GIF87a") == 0;
}

void E2eTest::TearDown()
{
    close_terminal(&term);
    TempDirTest::TearDown();
}

void E2eTest::launch(const run_options& options)
{
    close_terminal(&term);
    // A fresh value drops the earlier run's output and bell count, so a test can launch more than
    // once.
    term = pty_terminal();
    ASSERT_TRUE(start_program(&term, options));
}

// Control bytes in the raw output are shown escaped, so that a failure
// message says what the program sent.
static std::string escape_bytes(const std::string& bytes)
{
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped as
    // controls.
    for (unsigned char c : bytes) {
        if (c == '\n') {
            out += "\\n\n";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

std::string E2eTest::describe_terminal()
{
    std::string text = "---- screen ----\n" + read_screen(&term) + "\n---- raw output (" +
                       std::to_string(term.output.size()) + " bytes, " + std::to_string(term.bells) + " bells) ----\n";
    const size_t LIMIT = 4000;
    // The tail is cut before escaping, so the printed text can exceed 4000 characters.
    if (term.output.size() > LIMIT)
        text += "..." + escape_bytes(term.output.substr(term.output.size() - LIMIT));
    else
        text += escape_bytes(term.output);
    return text + "\n";
}

void expect_terminal_restored(pty_terminal* t)
{
    struct termios now;
    ASSERT_TRUE(read_pty_modes(t, &now));
    const struct termios& before = t->start_modes;
    // These two hold on their own: comparing with the start modes alone would pass if both had
    // been off already.
    EXPECT_TRUE(now.c_lflag & ICANON) << "line editing left off";
    EXPECT_TRUE(now.c_lflag & ECHO) << "echo left off";
    EXPECT_EQ(now.c_lflag, before.c_lflag) << "local modes differ from before the run";
    EXPECT_EQ(now.c_iflag, before.c_iflag) << "input modes differ from before the run";
    EXPECT_EQ(now.c_oflag, before.c_oflag) << "output modes differ from before the run";
    EXPECT_EQ(now.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(now.c_cc[VTIME], before.c_cc[VTIME]);
    EXPECT_TRUE(t->cursor_visible) << "cursor left hidden";
    EXPECT_FALSE(t->altscreen) << "alternate screen left on";
}

std::string describe_exit(const exit_result& result)
{
    if (!result.finished)
        return "still running at the timeout";
    if (result.exited)
        return "exit " + std::to_string(result.code);
    if (result.signaled)
        return "signal " + std::to_string(result.signal);
    return "ended oddly";
}

bool is_row_blank(pty_terminal* t, int row)
{
    return read_row(t, row).empty();
}

// The whole row must equal text; the topmost match of rows 0..24 wins, and -1 means none.
int find_row(pty_terminal* t, const std::string& text)
{
    for (int r = 0; r < 25; r++)
        if (read_row(t, r) == text)
            return r;
    return -1;
}

int find_row_holding(pty_terminal* t, const std::string& text)
{
    for (int r = 0; r < 25; r++)
        if (read_row(t, r).find(text) != std::string::npos)
            return r;
    return -1;
}

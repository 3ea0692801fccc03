// What the end-to-end tests of the ZOREK binary share: a fixture with a temp
// directory and one terminal, the script command bytes, the texts the program
// writes, and a GIF87a writer built on giflib.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pty_terminal.h"
#include "temp_dir.h"

// Script command bytes, each followed by its operands.
const std::string SC_EXIT = "\xF5";       // n: exit with n
const std::string SC_LABEL = "\xF6";      // L x: label marker
const std::string SC_MENU = "\xF7";       // lo hi: wait for a key in lo..hi, jump to it
const std::string SC_GOTO = "\xF8";       // L: jump to label L
const std::string SC_CLEAR = "\xF9";      // c: clear, then c is played
const std::string SC_LOCATE = "\xFA";     // row column, from 1
const std::string SC_KEY_EXIT = "\xFB";   // x: wait for a key, exit with its code
const std::string SC_PAUSE = "\xFC";      // m: wait for a key; 'a' writes the prompt
const std::string SC_BACK_COLOR = "\xFD"; // c: background c - 1, c 1..8
const std::string SC_TEXT_COLOR = "\xFE"; // c: text colour c - 1, c 1..32

// The kitty graphics query that zorek sends at start, and a kitty terminal's
// answer to it: with it among run_options::extra_replies, the emulator
// answers as kitty does, and pictures are drawn as kitty images.
const std::string KITTY_QUERY = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
const std::string KITTY_QUERY_OK = "\x1b_Gi=31;OK\x1b\\";

// The one-byte string of a value 0..255.
inline std::string byte_of(int value)
{
    return std::string(1, static_cast<char>(value));
}

// Texts of the program, as written to standard output.
const std::string BANNER_START = "ZOREK version 2.0";
const std::string HELP_TEXT = "for help, type:\n\n       README\n\n and press enter.\n\n";
const std::string NO_MODE_TEXT =
    "The minimum video mode needed to view this file is not supported\nby your video card.\n\n";
const std::string RAW_REFUSED_TEXT = "Viewing .RAW files has been disabled at this time.\n\n";
const std::string MORE_PROMPT = "---- MORE ----";

// A picture's colour: red, green, blue, each 0..255.
struct rgb_color {
    uint8_t red, green, blue;
};

// Write a GIF87a picture with one image covering the screen: the colour
// table has colors.size() entries (a power of two, 2..256), pixel(x, y) gives
// each pixel's index.  Rows are written in interlace order when interlaced.
// Returns false if giflib failed or the file is not GIF87a.
bool write_gif87a(const std::string& path, int width, int height, const std::vector<rgb_color>& colors,
                  const std::function<uint8_t(int x, int y)>& pixel, bool interlaced);

// A run of the binary on the file, on an 80 x 25 xterm.
run_options zorek(const std::string& file);

// A run of a bash command line in which "$1" is the binary under test, "$2"
// a fixture and "$3" the test's directory.
run_options through_bash(const std::string& command, const std::string& fixture, const std::string& dir);

// A menu of keys 1 to 3; each label shows its letter, then exits with 11,
// 22 or 33.  The letter tells where the jump landed.
extern const std::string MENU_SCRIPT;

// A 16-colour table: 0 black, 1 full red, 2 full blue, the rest grey.
std::vector<rgb_color> make_palette16();

// A 640 x 480 interlaced picture of noise in make_palette16's colours, so
// that drawing it takes a while.
bool write_noise_gif(const std::string& path);

// Whether a shown colour (0xRRGGBB) is plainly red.
bool is_red(unsigned rgb);

// A fresh temp directory (dir, make_fixture) and one terminal per test;
// both cleaned up after.
class E2eTest : public TempDirTest {
protected:
    void TearDown() override;

    // Close the previous run, if any, and start the binary afresh.
    void launch(const run_options& options);

    // Everything the screen shows, the raw output and the bell count, for
    // failure messages.
    std::string describe_terminal();

    pty_terminal term;
};

// The pty's modes are those before the run, the cursor is shown and the main
// screen is in use.
void expect_terminal_restored(pty_terminal* t);

// "exit 3", "signal 2", "still running", for messages.
std::string describe_exit(const exit_result& result);

// Whether each cell of a row shows nothing (blank or never written).
bool is_row_blank(pty_terminal* t, int row);

// The first row of an 80 x 25 screen showing text exactly, or holding it,
// or -1.
int find_row(pty_terminal* t, const std::string& text);
int find_row_holding(pty_terminal* t, const std::string& text);

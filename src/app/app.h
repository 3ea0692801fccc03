// The program's entry: banner, opening the named file, recognising its kind
// by its first six bytes, and handing it to the picture viewer, the RAW
// refusal or the script player.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr const char* BANNER_TEXT = "ZOREK version 2.0\n\n";
constexpr const char* HELP_TEXT = "for help, type:\n\n       README\n\n and press enter.\n\n";
constexpr const char* NO_MODE_TEXT =
    "The minimum video mode needed to view this file is not supported\nby your video card.\n\n";
constexpr const char* RAW_REFUSED_TEXT = "Viewing .RAW files has been disabled at this time.\n\n";

// What --version and --help write to standard output.
constexpr const char* VERSION_TEXT = "ZOREK version 2.0\n";
constexpr const char* USAGE_TEXT = "Usage: zorek FILE\n"
                                   "       zorek -- FILE\n"
                                   "       zorek --help | --version\n"
                                   "\n"
                                   "Show FILE on the terminal: a GIF87a picture until a key is pressed, or a\n"
                                   "script of coloured text, pauses and one-key menus whose result becomes the\n"
                                   "exit code.  A \"mhwanh\" RAW picture is refused.  Keys come from the\n"
                                   "terminal, or one byte per key from standard input when it is a pipe or a\n"
                                   "file:  printf 2 | zorek menu.scr; echo $?\n"
                                   "\n"
                                   "  --help     show this help and exit\n"
                                   "  --version  show the version and exit\n"
                                   "  --         the next argument is the file name, whatever it looks like\n"
                                   "\n"
                                   "Exit status:\n"
                                   "  0    the script reached its end; a picture was shown; a RAW picture refused\n"
                                   "  n    the script's result (SC_EXIT n, or the code of the SC_KEY_EXIT key)\n"
                                   "  255  no file name, or the file does not open (the reason on standard error)\n"
                                   "  251  the terminal cannot show the picture's video mode\n"
                                   "  247  a key stopped the drawing of a picture\n"
                                   "  246, 236, 226  no memory for a picture row, a bad LZW code size, damaged data\n"
                                   "  130  Ctrl-C at any moment, or the end of piped keys at a key wait\n"
                                   "\n"
                                   "The keys, the terminal and the environment: zorek(1).  The script format:\n"
                                   "zorek-script(5).\n";

// What the first argument asks for; only the whole argument counts.
constexpr int16_t OPTION_NONE = 0;    // a file name, "--" or nothing: show a file
constexpr int16_t OPTION_HELP = 1;    // --help
constexpr int16_t OPTION_VERSION = 2; // --version

constexpr unsigned char RAW_SIGNATURE[6] = {0x6D, 0x68, 0x77, 0x61, 0x6E, 0x68}; // "mhwanh"
constexpr unsigned char GIF_SIGNATURE[6] = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61}; // "GIF87a"

// The option that argv[1] is: OPTION_HELP, OPTION_VERSION or OPTION_NONE.
int16_t read_option(int argc, char** argv);

// Write the text of OPTION_HELP or OPTION_VERSION to standard output.
// Returns the exit code: 0, or 1 (with a line on standard error) when
// standard output could not be written.
int write_option_text(int16_t option);

// The file name: argv[1], or argv[2] when argv[1] is "--"; nullptr when
// there is none.
const char* find_file_name(int argc, char** argv);

// Show the file named on the command line (find_file_name) and return the
// status whose low eight bits are the exit code.  A file that does not open
// gets HELP_TEXT on standard output and its reason on standard error.  The
// options must have been handled and the screen services started.
int16_t run_entry(int argc, char** argv);

// Refuse a RAW picture: bell, message, a key, the start-up mode again and a
// clear screen.  Does not read the stream; returns STATUS_OK.
int16_t refuse_raw(FILE* stream);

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

constexpr unsigned char RAW_SIGNATURE[6] = {0x6D, 0x68, 0x77, 0x61, 0x6E, 0x68}; // "mhwanh"
constexpr unsigned char GIF_SIGNATURE[6] = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61}; // "GIF87a"

// Show the file named by argv[1] and return the status whose low eight bits
// are the exit code.  The screen services must have been started.
int16_t run_entry(int argc, char** argv);

// Refuse a RAW picture: bell, message, a key, the start-up mode again and a
// clear screen.  Does not read the stream; returns STATUS_OK.
int16_t refuse_raw(FILE* stream);

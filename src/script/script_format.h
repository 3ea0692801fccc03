// The script format, written out once: the reading rules, the text bytes
// with a rule of their own, and the ten commands in one table, with the one
// function that reads a command's operands by it.  The player plays by it,
// and zorek-script's build, dump and check write and read scripts by it; a
// command is added or mended here, and nowhere else.  The README's "Script
// format" and man/zorek-script.5.scd describe the same table for people.
//
// A script is a plain byte file with no header, played from its first byte.
// Every byte is text, drawn at the text position in the current colours as
// its code page 437 glyph, except the bytes with a rule below and the ten
// command bytes 0xF5..0xFE, which take one or two operand bytes from the
// bytes after them.
#pragma once

#include <cstdint>

// ---- reading rules ------------------------------------------------------------------
//
// Every reader of a script applies these to the file's bytes before anything
// else sees them, operands included:
//   - CR LF reads as one LF, also where a read of the file splits the pair;
//   - a CR before anything else (or last in the file) reads as CR;
//   - the first 0x1A ends the script: it and every byte after it read as the
//     end, on every later read (until the file is read again from its start);
//   - every other byte reads as itself, 0..255.

constexpr int SCRIPT_EOF = -1;        // what a read gives at the end of the script, and on every read after it
constexpr int SCRIPT_NUL = 0x00;      // shows nothing
constexpr int SCRIPT_TAB = 0x09;      // shows as SCRIPT_TAB_SPACES spaces from the current column, no tab stops
constexpr int SCRIPT_LF = 0x0A;       // a line end: column 1 of the next row
constexpr int SCRIPT_CR = 0x0D;       // column 1 of the same row; before a LF, one line end with it
constexpr int SCRIPT_END_BYTE = 0x1A; // Ctrl-Z: the first one ends the script where it is read
constexpr int SCRIPT_TAB_SPACES = 8;

// Whether the reading rules read the file's byte b as itself wherever it
// stands: any byte but CR and 0x1A.
__attribute__((always_inline)) constexpr bool reads_as_itself(int b)
{
    return b != SCRIPT_CR && b != SCRIPT_END_BYTE;
}

// Whether the file's byte b, with next after it (SCRIPT_EOF: none), reads as
// one line end with it: CR LF, which reads as LF.
constexpr bool is_line_end_pair(int b, int next)
{
    return b == SCRIPT_CR && next == SCRIPT_LF;
}

// ---- commands ---------------------------------------------------------------------

// The command bytes.
constexpr int SC_EXIT = 0xF5;       // n: end with result n
constexpr int SC_LABEL = 0xF6;      // L x: a label marker
constexpr int SC_MENU = 0xF7;       // lo hi: wait for a key in lo..hi, jump to it
constexpr int SC_GOTO = 0xF8;       // L: jump to label L
constexpr int SC_CLEAR = 0xF9;      // c: clear the screen, c is played next
constexpr int SC_LOCATE = 0xFA;     // row column: move the text position
constexpr int SC_KEY_EXIT = 0xFB;   // x: wait for a key, end with its code
constexpr int SC_PAUSE = 0xFC;      // m: wait for a key; m = 'a' shows a prompt
constexpr int SC_BACK_COLOR = 0xFD; // c: background colour c - 1
constexpr int SC_TEXT_COLOR = 0xFE; // c: text colour c - 1

// The prompt of SC_PAUSE 'a', written to standard output.
constexpr const char* PAUSE_PROMPT_TEXT = "---- MORE ----";

constexpr int SCRIPT_COMMAND_COUNT = SC_TEXT_COLOR - SC_EXIT + 1;

// True for the ten command bytes.
constexpr bool is_script_command(int b)
{
    return b >= SC_EXIT && b <= SC_TEXT_COLOR;
}

// How a command's first operand stands for a character instead.
enum script_escape : uint8_t {
    ESCAPE_OWN_BYTE,    // an operand equal to the command byte: the pair is that byte as one character
    ESCAPE_ABOVE_RANGE, // an operand above the command's range: that operand as one character, the command dropped
};

// What a command does when the script ends where one of its operands is due.
enum script_at_end : uint8_t {
    AT_END_RUNS, // it runs, each missing operand SCRIPT_EOF (-1); its row says what that does
    AT_END_ENDS, // it does nothing, and the script ends with 0
};

struct script_command {
    int byte;             // SC_EXIT..SC_TEXT_COLOR
    const char* name;     // "SC_EXIT"...
    const char* operands; // their names, as the README writes them: "lo hi"
    int operand_count;    // bytes it reads when its first operand is not its escape: 1..2
    bool puts_back;       // its operand is read for the escape test alone, put back and played next
    script_escape escape; // how its first operand stands for a character
    int first_max;        // its first operand's range is 0..first_max (the others' 0..255)
    script_at_end at_end;
};

// The ten commands, by byte: SCRIPT_COMMANDS[b - SC_EXIT] is command b.
// Each operand is a byte 0..255, or SCRIPT_EOF where the script ends first.
inline constexpr script_command SCRIPT_COMMANDS[SCRIPT_COMMAND_COUNT] = {
    // byte, name, operands, count, puts back, escape, first operand 0..max, at the end
    //
    // The script ends; its result is n (-1 at the end: zorek's exit code 255).
    {SC_EXIT, "SC_EXIT", "n", 1, false, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // A marker of label L: met in sequence, L and x are dropped; a jump to L
    // lands right after L, so x is played.
    {SC_LABEL, "SC_LABEL", "L x", 2, false, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // Waits for a key k in lo..hi (others dropped), then jumps to label k.  A
    // range that admits no key (lo > hi, or a bound -1) waits for none.
    {SC_MENU, "SC_MENU", "lo hi", 2, false, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // Jumps to the first marker 0xF6 L in the file (none: the script ends
    // with 0).  With no L there is nothing to seek.
    {SC_GOTO, "SC_GOTO", "L", 1, false, ESCAPE_OWN_BYTE, 255, AT_END_ENDS},
    // Clears the screen in the background colour, text position 1, 1; c is
    // played next, as if it followed the 0xF9 (it may be a command).
    {SC_CLEAR, "SC_CLEAR", "c", 1, true, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // Moves the text position to row, column (from 1, kept on the screen: 0
    // and -1 are taken as 1).
    {SC_LOCATE, "SC_LOCATE", "row col", 2, false, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // x is dropped; waits for a key, and the script ends with its code.
    {SC_KEY_EXIT, "SC_KEY_EXIT", "x", 1, false, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // Waits for a key; m = 'a' first writes "---- MORE ----" (-1 writes none).
    {SC_PAUSE, "SC_PAUSE", "m", 1, false, ESCAPE_OWN_BYTE, 255, AT_END_RUNS},
    // Background colour c - 1 (0 passes -1, background 7; -1 passes -2).
    {SC_BACK_COLOR, "SC_BACK_COLOR", "c", 1, false, ESCAPE_ABOVE_RANGE, 8, AT_END_RUNS},
    // Text colour c - 1, 17..31 blinking colour c - 17 (0 passes -1, colour
    // 15; -1 passes -2).  Blinking white would be 32: a space character.
    {SC_TEXT_COLOR, "SC_TEXT_COLOR", "c", 1, false, ESCAPE_ABOVE_RANGE, 31, AT_END_RUNS},
};

// The row of command byte b (is_script_command(b)).
__attribute__((always_inline)) constexpr const script_command& find_script_command(int b)
{
    return SCRIPT_COMMANDS[b - SC_EXIT];
}

// Whether first, the operand right after command, stands for a character
// instead: the player shows one character and reads no further operand.
__attribute__((always_inline)) constexpr bool is_script_escape(int command, int first)
{
    const script_command& c = find_script_command(command);
    return c.escape == ESCAPE_OWN_BYTE ? first == command : first > c.first_max;
}

// Whether command reads a second operand after first.
__attribute__((always_inline)) constexpr bool reads_second_operand(int command, int first)
{
    return find_script_command(command).operand_count == 2 && !is_script_escape(command, first);
}

// ---- reading ------------------------------------------------------------------------

// What one token of a script asks of the player.  A token is a byte as the
// reading rules give it: a text byte, or a command byte with the operands it
// reads.
enum script_step_kind : uint8_t {
    STEP_END,       // the script ends with 0: it ended where a byte is due, or a command at the end does nothing
    STEP_TEXT,      // the text byte value: TAB, NUL, LF and CR as their rules say, any other its glyph
    STEP_CHARACTER, // a command's escape: value shown as one character, its glyph (a TAB too)
    STEP_COMMAND,   // command runs with its operands
};

struct script_step {
    script_step_kind kind;
    int value;         // STEP_TEXT, STEP_CHARACTER: the byte, 0..255
    int command;       // a token of a command byte: SC_EXIT..SC_TEXT_COLOR; else 0
    int operand[2];    // STEP_COMMAND: 0..255, or SCRIPT_EOF where the script ended; [1] for a command of two
    int operands_read; // values the token takes after its first byte: 0..2 (SC_CLEAR's is played next: 0)
    bool missing;      // the script ended where one of its operands was due
};

// The token that the byte b begins, b read by the reading rules (a byte, or
// SCRIPT_EOF), with first and second the values read after it: second is
// used only where reads_second_operand(b, first), and neither for a text
// byte.  A command's operands at the end are SCRIPT_EOF.
__attribute__((always_inline)) constexpr script_step decode_script_step(int b, int first, int second)
{
    script_step s = {STEP_END, 0, 0, {SCRIPT_EOF, SCRIPT_EOF}, 0, false};
    if (b == SCRIPT_EOF)
        return s;
    if (!is_script_command(b)) {
        s.kind = STEP_TEXT;
        s.value = b;
        return s;
    }
    const script_command& c = find_script_command(b);
    s.command = b;
    s.operands_read = 1;
    if (is_script_escape(b, first)) {
        s.kind = STEP_CHARACTER;
        s.value = first;
        return s;
    }
    s.kind = STEP_COMMAND;
    s.operand[0] = first;
    if (c.operand_count == 2) {
        s.operand[1] = second;
        s.operands_read = 2;
    }
    if (c.puts_back)
        s.operands_read = 0;
    s.missing = !c.puts_back && (first == SCRIPT_EOF || (c.operand_count == 2 && second == SCRIPT_EOF));
    if (s.missing && c.at_end == AT_END_ENDS)
        s.kind = STEP_END;
    return s;
}

// A byte that the reading rules leave as it stands and that has no rule of
// its own as text, so that readers take runs of them at once: below the
// command bytes, and none of NUL, TAB, CR and 0x1A.  (LF is one: out_text
// takes it as the line end it is.)
constexpr bool is_plain_script_byte(int b)
{
    return b >= 0 && b < SC_EXIT && b != SCRIPT_NUL && b != SCRIPT_TAB && b != SCRIPT_CR && b != SCRIPT_END_BYTE;
}

// is_plain_script_byte of every byte, for the loops over runs of text: one
// look-up per byte.
struct script_byte_set {
    bool has[256];
};

constexpr script_byte_set make_plain_script_bytes()
{
    script_byte_set set = {};
    for (int b = 0; b < 256; ++b)
        set.has[b] = is_plain_script_byte(b);
    return set;
}

inline constexpr script_byte_set PLAIN_SCRIPT_BYTES = make_plain_script_bytes();

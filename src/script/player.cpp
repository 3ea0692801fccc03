// The script player: text in colour at the text position, and the ten
// command bytes 0xF5..0xFE with their operands.
#include <cstdio>
#include <cstring>
#include <string>

#include "printable_ascii.h"
#include "screen/screen.h"
#include "script/script.h"
#include "script/script_stream.h"

namespace {

// The one open stream on the script file, rewound for every jump, and the
// file's name for the messages (nullptr: none known).
script_stream g_script = {-1, 0, 0, false, false, -1, 0, false, false, -1, 0, 0, 0, SCRIPT_SPOOL_MAX, 0, {}};
const char* g_file_name = nullptr;
long g_jump_limit = -1; // jumps allowed per play_script; -1 no limit
long g_jumps_left = -1;
int64_t g_byte_limit = -1; // bytes read per play_script, counted at each jump; -1 no limit
int64_t g_bytes_left = -1;
script_bound g_bound = SCRIPT_NOT_BOUND; // what ended the last play besides the script
uint64_t g_wait_offset = 0;              // the offset of the command of the last key wait

constexpr int16_t RESULT_NO_FILE = -1; // the script file cannot be opened, or read again at a jump

enum command_outcome {
    COMMAND_GO_ON, // playing goes on with the next byte
    COMMAND_END,   // the script ends with *result
};

enum seek_outcome {
    SEEK_FOUND,   // playing goes on after the label byte
    SEEK_MISSING, // the search met the end of the stream
    SEEK_NO_FILE, // the file could not be read again: the reason is said
};

constexpr char TAB_TEXT[] = "        "; // a TAB shows as eight spaces, no tab stops

int next_byte()
{
    return read_script_byte(&g_script);
}

// Write one character through out_text; NUL writes nothing.
void show_char(int b)
{
    char text[2] = {static_cast<char>(b), 0};
    out_text(text);
}

// A text byte that shows as its own glyph, with no rule of its own: not a
// command, TAB or NUL, nor a byte that the reading rules change (CR, 0x1A).
constexpr bool is_plain_byte(int b)
{
    return b < SC_EXIT && b != '\t' && b != 0 && b != 0x0D && b != 0x1A;
}

// is_plain_byte of every byte, looked up once per byte of a text run.
struct plain_table {
    bool plain[256];
};

constexpr plain_table make_plain_table()
{
    plain_table table = {};
    for (int b = 0; b < 256; ++b)
        table.plain[b] = is_plain_byte(b);
    return table;
}

constexpr plain_table PLAIN_TEXT = make_plain_table();

inline bool is_plain_text(int b)
{
    return PLAIN_TEXT.plain[b];
}

#ifdef __SSE2__
// One bit per byte of the sixteen at bytes, set for a plain text byte:
// below SC_EXIT and none of NUL, TAB, CR and 0x1A.
inline unsigned plain_text_mask(const uint8_t* bytes)
{
    __m128i block = load_ascii_block(bytes);
    __m128i below_commands = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(static_cast<char>(SC_EXIT - 1))), block);
    __m128i ruled = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_setzero_si128()), _mm_cmpeq_epi8(block, _mm_set1_epi8('\t'))),
        _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x0D)), _mm_cmpeq_epi8(block, _mm_set1_epi8(0x1A))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(ruled, below_commands)));
}
#endif

// The count of plain text bytes at the start of bytes (count of them).
size_t count_plain_text(const uint8_t* bytes, size_t count)
{
    size_t taken = 0;
#ifdef __SSE2__
    while (taken + 16 <= count) {
        unsigned plain = plain_text_mask(bytes + taken);
        if (plain != 0xFFFFu)
            return taken + static_cast<size_t>(__builtin_ctz(~plain));
        taken += 16;
    }
#endif
    while (taken < count && is_plain_text(bytes[taken]))
        ++taken;
    return taken;
}

// Show plain text byte b and the plain text bytes that follow it in the
// stream's buffer.  out_text draws byte by byte, so the screen is the same as
// with one call per byte, at a fraction of the cost.
void show_text_run(int b)
{
    size_t buffered;
    const uint8_t* next = peek_script_bytes(&g_script, &buffered);
    size_t taken = count_plain_text(next, buffered);
    // b was most often read from the byte just before the run: draw both in
    // one call.  (A byte of equal value there draws the same.)
    if (buffered > 0 && next > g_script.buffer && next[-1] == b) {
        out_text_run(reinterpret_cast<const char*>(next - 1), taken + 1);
    } else {
        char first = static_cast<char>(b);
        out_text_run(&first, 1);
        if (taken > 0)
            out_text_run(reinterpret_cast<const char*>(next), taken);
    }
    skip_script_bytes(&g_script, taken);
}

void show_byte(int b)
{
    if (b == '\t')
        out_text(TAB_TEXT);
    else
        show_char(b);
}

// Say on standard error, after the screen's output, why a jump cannot
// search the script.
void report_jump_failure()
{
    std::string line = "zorek: ";
    if (g_file_name != nullptr) {
        // A control byte in a name would reach the terminal as one.
        std::string shown(g_file_name);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        line += shown + ": ";
    }
    if (g_script.read_error != 0)
        line += std::strerror(g_script.read_error);
    else if (g_script.keep_error == SCRIPT_KEEP_TOO_LARGE)
        line += "the script is too large to keep for its jumps";
    else
        line += std::string("the script cannot be kept for its jumps: ") + std::strerror(g_script.keep_error);
    write_error_message((line + "\n").c_str());
}

// Where the stream ended in a search: the end of the file, or a read that
// failed, which leaves the rest of the file unsearched.
seek_outcome end_of_search()
{
    return g_script.read_error != 0 ? SEEK_NO_FILE : SEEK_MISSING;
}

// Read the script again from its start, through the descriptor opened at the
// start, until the marker 0xF6 L.  Every 0xF6 takes the byte after it as its
// label byte, whatever its role.
seek_outcome seek_label(int label)
{
    if (!rewind_script_stream(&g_script))
        return SEEK_NO_FILE;
    for (;;) {
        int b = next_byte();
        if (b == SCRIPT_EOF)
            return end_of_search();
        if (b != SC_LABEL)
            continue;
        int m = next_byte();
        if (m == SCRIPT_EOF)
            return end_of_search();
        if (m == label)
            return SEEK_FOUND;
    }
}

command_outcome end_with(int16_t value, int16_t* result)
{
    *result = value;
    return COMMAND_END;
}

command_outcome jump_to(int label, int16_t* result)
{
    if (g_jumps_left == 0) {
        g_bound = SCRIPT_JUMP_BOUND;
        return end_with(0, result);
    }
    if (g_jumps_left > 0)
        --g_jumps_left;
    // Every byte read since the stream was opened or rewound: between two
    // jumps at most the whole file, so the bound holds to within its size.
    if (g_bytes_left >= 0) {
        g_bytes_left -= static_cast<int64_t>(tell_script_stream(&g_script));
        if (g_bytes_left < 0) {
            g_bound = SCRIPT_BYTE_BOUND;
            return end_with(0, result);
        }
    }
    switch (seek_label(label)) {
    case SEEK_FOUND:
        return COMMAND_GO_ON;
    case SEEK_MISSING:
        return end_with(0, result);
    case SEEK_NO_FILE:
    default:
        report_jump_failure();
        return end_with(RESULT_NO_FILE, result);
    }
}

command_outcome run_command(int command, int16_t* result)
{
    uint64_t command_at = tell_script_stream(&g_script) - 1; // the command byte was the last one read
    int operand = next_byte();
    // For eight commands an operand equal to the command byte writes that
    // byte as a character; the colour commands escape every value above
    // their range instead.
    if (operand == command && command != SC_BACK_COLOR && command != SC_TEXT_COLOR) {
        show_char(command);
        return COMMAND_GO_ON;
    }
    switch (command) {
    case SC_EXIT:
        return end_with(static_cast<int16_t>(operand), result);
    case SC_LABEL:
        next_byte(); // the byte after the label byte is dropped
        return COMMAND_GO_ON;
    case SC_MENU: {
        int lo = operand;
        int hi = next_byte();
        // A range that admits no key would wait for ever: it waits for none.
        if (lo == SCRIPT_EOF || hi == SCRIPT_EOF || lo > hi)
            return COMMAND_GO_ON;
        int key;
        g_wait_offset = command_at;
        do
            key = get_key();
        while (key < lo || key > hi);
        return jump_to(key, result);
    }
    case SC_GOTO:
        if (operand == SCRIPT_EOF)
            return end_with(0, result); // no label byte: the stream has ended
        return jump_to(operand, result);
    case SC_CLEAR:
        clear_screen(0);
        put_back_script_byte(&g_script, operand);
        return COMMAND_GO_ON;
    case SC_LOCATE: {
        int column = next_byte();
        set_text_position(static_cast<int16_t>(operand), static_cast<int16_t>(column));
        return COMMAND_GO_ON;
    }
    case SC_KEY_EXIT:
        g_wait_offset = command_at;
        return end_with(get_key(), result);
    case SC_PAUSE:
        if (operand == 'a')
            write_message(PAUSE_PROMPT_TEXT);
        g_wait_offset = command_at;
        get_key();
        return COMMAND_GO_ON;
    case SC_BACK_COLOR:
        if (operand > 8)
            show_char(operand);
        else
            set_bk_color(static_cast<int32_t>(operand - 1));
        return COMMAND_GO_ON;
    case SC_TEXT_COLOR:
    default:
        if (operand > 31)
            show_char(operand);
        else
            set_text_color(static_cast<int16_t>(operand - 1));
        return COMMAND_GO_ON;
    }
}

// Play the script from the open stream g_script, of the file file_name
// (nullptr: not known).  Returns as play_script.
int16_t play_open_script(const char* file_name)
{
    g_file_name = file_name;
    for (;;) {
        int b = next_byte();
        if (b == SCRIPT_EOF)
            return 0;
        if (b >= SC_EXIT && b <= SC_TEXT_COLOR) {
            int16_t result = 0;
            if (run_command(b, &result) == COMMAND_END)
                return result;
        } else if (is_plain_text(b)) {
            show_text_run(b);
        } else {
            show_byte(b);
        }
    }
}

// What every run of a script starts with: the jump budget, the colours, and
// the previous run's stream closed.
void start_playing()
{
    g_jumps_left = g_jump_limit;
    g_bytes_left = g_byte_limit;
    g_bound = SCRIPT_NOT_BOUND;
    g_wait_offset = 0;
    set_text_color(7);
    set_bk_color(0);
    close_script_stream(&g_script);
}

} // namespace

void limit_script_jumps(long jumps)
{
    g_jump_limit = jumps < 0 ? -1 : jumps;
}

void limit_script_bytes(int64_t bytes)
{
    g_byte_limit = bytes < 0 ? -1 : bytes;
}

script_bound get_script_bound()
{
    return g_bound;
}

uint64_t get_script_wait_offset()
{
    return g_wait_offset;
}

int16_t play_script(const char* file_name)
{
    start_playing();
    if (!open_script_stream(&g_script, file_name))
        return RESULT_NO_FILE;
    return play_open_script(file_name);
}

int16_t play_script_descriptor(int fd, const uint8_t* head, size_t head_count)
{
    return play_opened_script(nullptr, fd, head, head_count);
}

int16_t play_opened_script(const char* file_name, int fd, const uint8_t* head, size_t head_count)
{
    start_playing();
    open_script_descriptor(&g_script, fd, head, head_count);
    return play_open_script(file_name);
}

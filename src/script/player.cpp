// The script player: text in colour at the text position, and the ten
// command bytes 0xF5..0xFE with their operands.  What a byte is, the stream
// reads by the format's table (script_format.h); the player does what it
// says.
#include <cstdio>
#include <cstring>
#include <string>

#include "printable_ascii.h"
#include "screen/screen.h"
#include "script/script.h"
#include "script/script_stream.h"

namespace {

// Everything the player keeps from one call to the next, in one place.  The
// stream stays open after a play ends (the next play closes it), the bounds
// hold for every later play, and the outcome is read after a play.
struct player_state {
    script_stream script;  // the one open stream on the script file, rewound for every jump
    const char* file_name; // the file's name for the messages; nullptr: none known
    long jump_limit;       // jumps allowed per play; -1 no limit
    long jumps_left;       // of this play: -1 no limit
    int64_t byte_limit;    // bytes read per play, counted at each jump; -1 no limit
    int64_t bytes_left;    // of this play: -1 no limit
    script_bound bound;    // what ended the last play besides the script
    uint64_t wait_offset;  // the offset of the command of the last key wait
};

player_state g_player = {
    {-1, 0, 0, false, false, -1, 0, false, false, -1, 0, 0, 0, SCRIPT_SPOOL_MAX, 0, {}},
    nullptr,
    -1,
    -1,
    -1,
    -1,
    SCRIPT_NOT_BOUND,
    0,
};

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

// A TAB shows as eight spaces, no tab stops.
constexpr char TAB_TEXT[] = "        ";
static_assert(sizeof TAB_TEXT - 1 == SCRIPT_TAB_SPACES, "a TAB's spaces");

// Write one character through out_text; NUL writes nothing.
void show_char(int b)
{
    char text[2] = {static_cast<char>(b), 0};
    out_text(text);
}

inline bool is_plain_text(int b)
{
    return PLAIN_SCRIPT_BYTES.has[b];
}

static_assert(SCRIPT_BUFFER_SLACK >= TEXT_RUN_SLACK, "out_text_run reads no further than the stream's slack");

#ifdef __SSE2__
// One bit per byte of the sixteen at bytes, set for a byte of a run of text
// (count_run_text): a plain text byte (is_plain_script_byte: below SC_EXIT
// and none of NUL, TAB, CR and 0x1A), or a CR.
inline unsigned run_text_mask(const uint8_t* bytes)
{
    __m128i block = load_ascii_block(bytes);
    __m128i below_commands = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(static_cast<char>(SC_EXIT - 1))), block);
    __m128i ruled = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(SCRIPT_NUL)),
                                 _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(SCRIPT_TAB)),
                                              _mm_cmpeq_epi8(block, _mm_set1_epi8(SCRIPT_END_BYTE))));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_andnot_si128(ruled, below_commands)));
}
#endif

// The count of bytes at the start of bytes (count of them, in the stream's
// buffer) that out_text_run draws just as the reading rules read them: plain
// text, and a CR with a byte after it in the buffer.  Such a CR is the one
// of a CR LF, which reads as one LF, and out_text_run's CR before a LF goes
// to column 1 of the next row as the LF alone does; or a lone CR, which
// out_text_run takes as it is.  A CR last in the buffer waits for the byte
// after it.
__attribute__((always_inline)) inline size_t count_run_text(const uint8_t* bytes, size_t count)
{
    size_t taken = 0;
#ifdef __SSE2__
    // Sixteen at a time into the slack after the buffer.
    for (;;) {
        unsigned run = run_text_mask(bytes + taken);
        if (run != 0xFFFFu) {
            taken += static_cast<size_t>(__builtin_ctz(~run));
            break;
        }
        taken += 16;
        if (taken >= count)
            break;
    }
    if (taken > count)
        taken = count;
#else
    while (taken < count && (is_plain_text(bytes[taken]) || bytes[taken] == SCRIPT_CR))
        ++taken;
#endif
    if (taken == count && taken > 0 && bytes[taken - 1] == SCRIPT_CR)
        --taken;
    return taken;
}

// Show plain text byte b and the text bytes that follow it in the stream's
// buffer (count_run_text).  out_text_run draws byte by byte, so the screen
// is the same as with one call per byte, at a fraction of the cost.
void show_text_run(script_stream* s, int b)
{
    size_t buffered;
    const uint8_t* next = peek_script_bytes(s, &buffered);
    size_t taken = count_run_text(next, buffered);
    // b was most often read from the byte just before the run: draw both in
    // one call.  (A byte of equal value there draws the same.)
    if (buffered > 0 && next > s->buffer && next[-1] == b) {
        out_text_run(reinterpret_cast<const char*>(next - 1), taken + 1);
    } else {
        char first[1 + TEXT_RUN_SLACK] = {static_cast<char>(b)};
        out_text_run(first, 1);
        if (taken > 0)
            out_text_run(reinterpret_cast<const char*>(next), taken);
    }
    skip_script_bytes(s, taken);
}

// The colour a colour command's token (SC_TEXT_COLOR, SC_BACK_COLOR) sets:
// its operand less one.
constexpr int16_t get_step_color(const script_step& step)
{
    return static_cast<int16_t>(step.operand[0] - 1);
}

// The most spans handed to the screen at once: some two thousand bytes of a
// script that changes colour every few words.
constexpr size_t SPANS_MAX = 64;

// What show_text_spans makes of a byte of the buffer.
enum span_byte : uint8_t {
    SPAN_STOP,       // anything the token-by-token loop plays
    SPAN_TEXT,       // plain text: a run of text starts
    SPAN_TEXT_COLOR, // SC_TEXT_COLOR
    SPAN_BACK_COLOR, // SC_BACK_COLOR
};

struct span_byte_table {
    span_byte of[256];
    // Per colour command (SPAN_TEXT_COLOR, SPAN_BACK_COLOR): the colour
    // each operand byte sets (get_step_color), or TEXT_SPAN_KEEP for a byte
    // that a reading rule changes or that the format reads as a character.
    int16_t colors[2][256];
};

constexpr span_byte_table make_span_byte_table()
{
    span_byte_table table = {};
    const int commands[2] = {SC_TEXT_COLOR, SC_BACK_COLOR};
    for (int b = 0; b < 256; ++b) {
        table.of[b] = is_plain_script_byte(b) ? SPAN_TEXT : SPAN_STOP;
        for (int c = 0; c < 2; ++c) {
            script_step step = decode_script_step(commands[c], b, SCRIPT_EOF);
            table.colors[c][b] =
                reads_as_itself(b) && step.kind == STEP_COMMAND ? get_step_color(step) : TEXT_SPAN_KEEP;
        }
    }
    table.of[SC_TEXT_COLOR] = SPAN_TEXT_COLOR;
    table.of[SC_BACK_COLOR] = SPAN_BACK_COLOR;
    return table;
}

constexpr span_byte_table SPAN_BYTES = make_span_byte_table();

// Play the runs of text and the colour commands between them that stand at
// the start of the stream's buffer, as far as the buffer holds them whole,
// in one call of the screen's (out_text_spans).  Returns the bytes played: 0
// when the buffer starts with anything else (another command, a colour's
// operand that a reading rule changes or that stands for a character, or
// a token the buffer cuts), which the token-by-token loop plays.
size_t show_text_spans(script_stream* s)
{
    size_t buffered;
    const uint8_t* bytes = peek_script_bytes(s, &buffered);
    text_span spans[SPANS_MAX];
    size_t count = 0;
    int16_t colors[2] = {TEXT_SPAN_KEEP, TEXT_SPAN_KEEP}; // text, background: set before the next text
    size_t at = 0;
    while (at < buffered && count < SPANS_MAX) {
        span_byte kind = SPAN_BYTES.of[bytes[at]];
        if (kind == SPAN_TEXT) {
            size_t taken = count_run_text(bytes + at, buffered - at);
            spans[count++] = text_span{colors[0], colors[1], reinterpret_cast<const char*>(bytes + at), taken};
            colors[0] = colors[1] = TEXT_SPAN_KEEP;
            at += taken;
            continue;
        }
        if (kind == SPAN_STOP || at + 1 == buffered)
            break;
        int which = kind - SPAN_TEXT_COLOR;
        int16_t color = SPAN_BYTES.colors[which][bytes[at + 1]];
        if (color == TEXT_SPAN_KEEP)
            break;
        colors[which] = color;
        at += 2;
    }
    if (colors[0] != TEXT_SPAN_KEEP || colors[1] != TEXT_SPAN_KEEP)
        spans[count++] = text_span{colors[0], colors[1], nullptr, 0};
    if (count > 0)
        out_text_spans(spans, count);
    skip_script_bytes(s, at);
    return at;
}

// A text byte with a rule of its own, or any other one by one.
void show_byte(int b)
{
    if (b == SCRIPT_TAB)
        out_text(TAB_TEXT);
    else
        show_char(b);
}

// Say on standard error, after the screen's output, why a jump cannot
// search the script.
void report_jump_failure(const player_state* p)
{
    std::string line = "zorek: ";
    if (p->file_name != nullptr) {
        // A control byte in a name would reach the terminal as one.
        std::string shown(p->file_name);
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';
        line += shown + ": ";
    }
    if (p->script.read_error != 0)
        line += std::strerror(p->script.read_error);
    else if (p->script.keep_error == SCRIPT_KEEP_TOO_LARGE)
        line += "the script is too large to keep for its jumps";
    else
        line += std::string("the script cannot be kept for its jumps: ") + std::strerror(p->script.keep_error);
    write_error_message((line + "\n").c_str());
}

// Where the stream ended in a search: the end of the file, or a read that
// failed, which leaves the rest of the file unsearched.
seek_outcome end_of_search(const script_stream* s)
{
    return s->read_error != 0 ? SEEK_NO_FILE : SEEK_MISSING;
}

// Read the script again from its start, through the descriptor opened at the
// start, until the marker 0xF6 L.  Every 0xF6 takes the byte after it as its
// label byte, whatever its role.
seek_outcome seek_label(script_stream* s, int label)
{
    if (!rewind_script_stream(s))
        return SEEK_NO_FILE;
    for (;;) {
        int b = read_script_byte(s);
        if (b == SCRIPT_EOF)
            return end_of_search(s);
        if (b != SC_LABEL)
            continue;
        int m = read_script_byte(s);
        if (m == SCRIPT_EOF)
            return end_of_search(s);
        if (m == label)
            return SEEK_FOUND;
    }
}

command_outcome end_with(int16_t value, int16_t* result)
{
    *result = value;
    return COMMAND_END;
}

command_outcome jump_to(player_state* p, int label, int16_t* result)
{
    if (p->jumps_left == 0) {
        p->bound = SCRIPT_JUMP_BOUND;
        return end_with(0, result);
    }
    if (p->jumps_left > 0)
        --p->jumps_left;
    // Every byte read since the stream was opened or rewound: between two
    // jumps at most the whole file, so the bound holds to within its size.
    if (p->bytes_left >= 0) {
        p->bytes_left -= static_cast<int64_t>(tell_script_stream(&p->script));
        if (p->bytes_left < 0) {
            p->bound = SCRIPT_BYTE_BOUND;
            return end_with(0, result);
        }
    }
    switch (seek_label(&p->script, label)) {
    case SEEK_FOUND:
        return COMMAND_GO_ON;
    case SEEK_MISSING:
        return end_with(0, result);
    case SEEK_NO_FILE:
    default:
        report_jump_failure(p);
        return end_with(RESULT_NO_FILE, result);
    }
}

// Run a command that visit_script_step gave (STEP_COMMAND), its operands
// read, of the byte at offset command_at.
__attribute__((always_inline)) inline command_outcome
run_command(player_state* p, const script_step& step, uint64_t command_at, int16_t* result)
{
    int operand = step.operand[0];
    switch (step.command) {
    case SC_EXIT:
        return end_with(static_cast<int16_t>(operand), result);
    case SC_LABEL:
        return COMMAND_GO_ON; // met in sequence: both operands dropped
    case SC_MENU: {
        int lo = operand;
        int hi = step.operand[1];
        // A range that admits no key would wait for ever: it waits for none.
        if (lo == SCRIPT_EOF || hi == SCRIPT_EOF || lo > hi)
            return COMMAND_GO_ON;
        int key;
        p->wait_offset = command_at;
        do
            key = get_key();
        while (key < lo || key > hi);
        return jump_to(p, key, result);
    }
    case SC_GOTO:
        return jump_to(p, operand, result);
    case SC_CLEAR:
        clear_screen(0); // its operand is put back, to be played next
        return COMMAND_GO_ON;
    case SC_LOCATE:
        set_text_position(static_cast<int16_t>(operand), static_cast<int16_t>(step.operand[1]));
        return COMMAND_GO_ON;
    case SC_KEY_EXIT:
        p->wait_offset = command_at;
        return end_with(get_key(), result);
    case SC_PAUSE:
        if (operand == 'a')
            write_message(PAUSE_PROMPT_TEXT);
        p->wait_offset = command_at;
        get_key();
        return COMMAND_GO_ON;
    case SC_BACK_COLOR:
        set_bk_color(get_step_color(step));
        return COMMAND_GO_ON;
    case SC_TEXT_COLOR:
    default:
        set_text_color(get_step_color(step));
        return COMMAND_GO_ON;
    }
}

// Play one token that visit_script_step gave, read at offset command_at.
__attribute__((always_inline)) inline command_outcome
play_step(player_state* p, const script_step& step, uint64_t command_at, int16_t* result)
{
    switch (step.kind) {
    case STEP_END:
        return end_with(0, result);
    case STEP_TEXT:
        show_byte(step.value);
        return COMMAND_GO_ON;
    case STEP_CHARACTER:
        show_char(step.value);
        return COMMAND_GO_ON;
    case STEP_COMMAND:
    default:
        return run_command(p, step, command_at, result);
    }
}

// Play the script from the open stream p->script, of the file file_name
// (nullptr: not known).  Returns as play_script.
int16_t play_open_script(player_state* p, const char* file_name)
{
    p->file_name = file_name;
    script_stream* s = &p->script;
    for (;;) {
        if (show_text_spans(s) > 0)
            continue;
        int b = read_script_byte(s);
        if (b != SCRIPT_EOF && is_plain_text(b)) {
            show_text_run(s, b);
            continue;
        }
        uint64_t command_at = tell_script_stream(s) - 1; // b was the last byte read
        int16_t result = 0;
        auto play = [&](const script_step& step) __attribute__((always_inline)) {
            return play_step(p, step, command_at, &result);
        };
        if (visit_script_step(s, b, play) == COMMAND_END)
            return result;
    }
}

// What every run of a script starts with: the bounds, the colours, and the
// previous run's stream closed.
void start_playing(player_state* p)
{
    p->jumps_left = p->jump_limit;
    p->bytes_left = p->byte_limit;
    p->bound = SCRIPT_NOT_BOUND;
    p->wait_offset = 0;
    set_text_color(7);
    set_bk_color(0);
    close_script_stream(&p->script);
}

} // namespace

void limit_script_jumps(long jumps)
{
    g_player.jump_limit = jumps < 0 ? -1 : jumps;
}

void limit_script_bytes(int64_t bytes)
{
    g_player.byte_limit = bytes < 0 ? -1 : bytes;
}

script_bound get_script_bound()
{
    return g_player.bound;
}

uint64_t get_script_wait_offset()
{
    return g_player.wait_offset;
}

int16_t play_script(const char* file_name)
{
    start_playing(&g_player);
    if (!open_script_stream(&g_player.script, file_name))
        return RESULT_NO_FILE;
    return play_open_script(&g_player, file_name);
}

int16_t play_opened_script(const char* file_name, int fd, const uint8_t* head, size_t head_count)
{
    start_playing(&g_player);
    open_script_descriptor(&g_player.script, fd, head, head_count);
    return play_open_script(&g_player, file_name);
}

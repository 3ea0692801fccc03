// What the terminal is and can do: the queries sent to it at start and at
// the first graphics mode, and what the environment and the replies say.
#include "screen/terminal_abilities.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <chafa.h>

#include "screen/terminal.h"

extern char** environ;

#define ESC "\x1b"
#define ST ESC "\\"

namespace {

constexpr int QUERY_TIMEOUT_MS = 300; // for replies from the terminal

const char SEQ_CURSOR_QUERY[] = ESC "[6n";
// Asks a kitty-protocol terminal to check a 1x1 RGB image without keeping it
// (a=q), then the primary device attributes, which every terminal answers:
// the DA1 reply ends the wait, early, on terminals that ignore the first.
const char SEQ_GRAPHICS_QUERY[] = ESC "_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA" ST ESC "[c";
const char SEQ_CELL_SIZE_QUERY[] = ESC "[16t";
const char SEQ_CLEAR[] = ESC "[0m" ESC "[2J"; // in the default colours

} // namespace

// tmux passes neither images nor queries through to the terminal outside it,
// so inside tmux only symbols are safe.  iTerm2 and kitty name themselves.
bool kind_from_environment(char** envp, graphics_kind* kind)
{
    const char* tmux = g_environ_getenv(envp, "TMUX");
    if (tmux != nullptr && tmux[0] != '\0') {
        *kind = GRAPHICS_SYMBOLS;
        return true;
    }
    const char* program = g_environ_getenv(envp, "TERM_PROGRAM");
    if (program != nullptr && std::strcmp(program, "iTerm.app") == 0) {
        *kind = GRAPHICS_ITERM2;
        return true;
    }
    ChafaTermInfo* info = chafa_term_db_detect(chafa_term_db_get_default(), envp);
    bool decided = true;
    if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1)) {
        *kind = GRAPHICS_KITTY;
    } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_ITERM2_IMAGE)) {
        *kind = GRAPHICS_ITERM2;
    } else if (chafa_term_info_have_seq(info, CHAFA_TERM_SEQ_BEGIN_SIXELS)) {
        *kind = GRAPHICS_SIXELS;
    } else {
        decided = false;
    }
    chafa_term_info_unref(info);
    return decided;
}

// A kitty terminal answers the query with ESC _ G i=31 ; OK ST.  The DA1
// reply is CSI ? class ; attribute ; ... c, and attribute 4 is sixel graphics.
graphics_kind kind_from_replies(const std::string& replies)
{
    if (replies.find(ESC "_Gi=31;OK") != std::string::npos) {
        return GRAPHICS_KITTY;
    }
    for (size_t at = replies.find(ESC "[?"); at != std::string::npos; at = replies.find(ESC "[?", at + 1)) {
        size_t end = at + 3;
        while (end < replies.size() && ((replies[end] >= '0' && replies[end] <= '9') || replies[end] == ';')) {
            end++;
        }
        if (end >= replies.size() || replies[end] != 'c') {
            continue; // not a DA1 reply
        }
        // The first parameter is the terminal's class; the attributes follow.
        size_t field = replies.find(';', at + 3);
        while (field != std::string::npos && field < end) {
            size_t next = replies.find(';', field + 1);
            size_t stop = std::min(next == std::string::npos ? end : next, end);
            if (replies.compare(field + 1, stop - field - 1, "4") == 0) {
                return GRAPHICS_SIXELS;
            }
            field = next;
        }
    }
    return GRAPHICS_SYMBOLS;
}

// The first well-formed CSI 6 ; h ; w t among the replies gives the size.
bool parse_cell_size(const std::string& replies, int* width, int* height)
{
    for (size_t at = replies.find(ESC "[6;"); at != std::string::npos; at = replies.find(ESC "[6;", at + 1)) {
        int h = 0, w = 0, used = 0;
        if (std::sscanf(replies.c_str() + at, ESC "[6;%d;%dt%n", &h, &w, &used) == 2 && used > 0 && h > 0 && w > 0) {
            *width = w;
            *height = h;
            return true;
        }
    }
    return false;
}

// COLORTERM's truecolor wins; a 256-colour TERM name comes next.
int symbol_color_depth(bool truecolor, const char* term)
{
    if (truecolor) {
        return 24;
    }
    if (term != nullptr && std::strstr(term, "256color") != nullptr) {
        return 256;
    }
    return 16;
}

bool parse_cursor_report(const std::string& replies, int* row, int* column)
{
    size_t at = replies.rfind('R');
    while (at != std::string::npos) {
        size_t start = replies.rfind("\x1b[", at);
        if (start == std::string::npos)
            return false;
        int r = 0, c = 0;
        if (std::sscanf(replies.c_str() + start, "\x1b[%d;%dR", &r, &c) == 2 && r > 0 && c > 0) {
            *row = r;
            *column = c;
            return true;
        }
        if (at == 0)
            break;
        at = replies.rfind('R', at - 1);
    }
    return false;
}

bool ask_cursor_position(int* row, int* column, std::string* typed)
{
    return parse_cursor_report(query_terminal(SEQ_CURSOR_QUERY, 'R', QUERY_TIMEOUT_MS, typed), row, column);
}

graphics_abilities ask_graphics_abilities(std::string* typed)
{
    graphics_abilities a = {GRAPHICS_SYMBOLS, 16, 0, 0, 0, 0};
    if (!kind_from_environment(environ, &a.kind)) {
        a.kind = kind_from_replies(query_terminal(SEQ_GRAPHICS_QUERY, 'c', QUERY_TIMEOUT_MS, typed));
        // A terminal that knows neither request may have shown it as text.
        write_terminal(SEQ_CLEAR, sizeof SEQ_CLEAR - 1);
    }
    if (a.kind != GRAPHICS_SYMBOLS) {
        int rows, columns, pixel_width, pixel_height;
        read_terminal_size(&rows, &columns, &pixel_width, &pixel_height);
        if (pixel_width <= 0 || pixel_height <= 0) {
            std::string reply = query_terminal(SEQ_CELL_SIZE_QUERY, 't', QUERY_TIMEOUT_MS, typed);
            parse_cell_size(reply, &a.cell_width, &a.cell_height);
        }
    }
    a.color_depth = symbol_color_depth(is_terminal_truecolor(), std::getenv("TERM"));
    return a;
}

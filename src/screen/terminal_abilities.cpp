// What the terminal can draw, from the environment and from its replies.
#include <cstdio>
#include <cstring>
#include <string>

#include <chafa.h>

#include "screen/terminal_abilities.h"

#define ESC "\x1b"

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

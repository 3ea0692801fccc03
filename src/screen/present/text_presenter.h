// The text presenter: mirrors the text mode of the model it is given onto
// the terminal as the text is written, each glyph as it is drawn, so that
// the terminal's cursor follows the text position as the PC's did.
// Standard output written between two texts (a prompt) appears right after
// the text, and later text writes over it.  Cursor moves and colour changes
// are sent lazily, only when a glyph needs them.
#pragma once

#include <cstddef>

#include "screen/model/adapter_model.h"
#include "screen/model/text_model.h"

// Start afresh: shown is true when a terminal shows the text, color_depth
// (24, 256 or 16) chooses the colours written: the VGA colours' exact RGB,
// their nearest entries of the standard 256-colour palette, or the 16 ANSI
// colours (any other value).  Nothing of the terminal's cursor or colours is
// known yet.  The undo it records on the terminal's stack resets the colours
// and leaves the cursor at the start of a line below the text, kept so as
// the text is written.
void start_text_presenter(bool shown, int color_depth);

// Write the colours from now on at color_depth (24, 256 or 16), as the
// terminal's replies told.
void choose_text_colors(int color_depth);

// True when a terminal shows the text.
bool is_text_shown();

// A text operation ran: the terminal's cursor belongs at the text position
// from now on, until standard output writes.
void note_text_operation();

// The terminal's cursor and colours are no longer known (a graphics mode, a
// resize, a stop and continue came between).
void forget_text_terminal();

// Standard output (or standard error) wrote text of length bytes on the
// terminal, in text mode, and moved its cursor from where it stood; the
// cursor stays where the text left it until the next text operation.
void note_standard_output(const adapter_model& m, const char* text, size_t length);

// The terminal's cursor stands at the model's text position.
void assume_text_cursor(const adapter_model& m);

// What shows text as the model draws it (draw_text's follow): each run of
// glyphs as UTF-8 after the cursor move and the colours it needs, each
// scroll at once, the new row in the background colour.
struct text_follower {
    int16_t rows; // the text mode's, as the walk of the text takes them
    int16_t columns;

    void show_glyphs(const uint8_t* text, size_t count, int16_t row, int16_t column, bool row_ended, uint8_t attr);
    void show_scroll(uint8_t attr);
};

// The follower of text about to be drawn in the model m, where a terminal
// shows the text.
text_follower follow_text(const adapter_model& m);

// The text was cleared in the background colour, the position homed; but
// in the terminal's own colours while the text mode's, 7 on 0, have stood
// since it was set with nothing drawn.
void show_text_clear(const adapter_model& m);

// The text mode was set: cleared in the terminal's own colours (SGR 0), the
// position homed.
void show_text_mode(const adapter_model& m);

// Put the terminal's cursor at the text position when a text operation ran
// since standard output last wrote.
void show_text_position(const adapter_model& m);

// The program ends: the colours reset, the cursor at the start of the first
// line below every row that holds text written since the last clear (text
// or messages), or lower where the text position or a message left it; on
// the bottom row the terminal scrolls up a line for it.  After a clear with
// nothing written since, the cursor stays at home.
void show_text_end(const adapter_model& m);

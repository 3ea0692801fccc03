// zorek-script: build, dump, check, render and picture.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "authoring/authoring.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_WARNINGS = 1; // check found something
constexpr int EXIT_ERROR = 2;    // usage, unreadable input, a source that does not build, no memory
// render: how the play stopped, beside EXIT_DONE (it ended, every key used).
constexpr int EXIT_RENDER_WAITING = 1;   // it waits for a key, every key used
constexpr int EXIT_RENDER_BOUND = 3;     // a bound stopped a loop with no key wait
constexpr int EXIT_RENDER_KEYS_LEFT = 4; // it ended with keys it did not take

constexpr size_t KEYS_FILE_LIMIT = size_t{16} << 20; // bytes of a --keys-file
constexpr size_t SOURCE_HEAD = 4096;                 // bytes of a script looked at for the look of a source

constexpr const char* VERSION_TEXT = "zorek-script (ZOREK version 2.0)\n";

// A subcommand: its usage lines, its options, and what it does.
struct subcommand {
    const char* name;
    const char* usage;   // the usage lines, each ending in a line end
    const char* options; // the options it takes, each followed by a space
    const char* summary; // what it does, for the usage of all
    const char* help;    // its --help after the usage
};

const subcommand SUBCOMMANDS[] = {
    {"build",
     "usage: zorek-script build SOURCE [-o SCRIPT]\n",
     "-o ",
     "  build    a source (UTF-8 text with {commands}) into the script bytes that zorek plays\n",
     "\nBuild the script bytes of a source, on standard output without -o.  What the\n"
     "player would not read back as written is refused with its line and column,\n"
     "and nothing is written.  The source form: man 5 zorek-script.\n"},
    {"dump",
     "usage: zorek-script dump SCRIPT [-o SOURCE]\n",
     "-o ",
     "  dump     any file as a source that builds back to the same bytes\n",
     "\nWrite any file as a source that build makes back into the same bytes, on\n"
     "standard output without -o.\n"},
    {"check",
     "usage: zorek-script check [--size COLSxROWS] SCRIPT\n"
     "       zorek-script check --source [--size COLSxROWS] SOURCE\n",
     "--source --size ",
     "  check    warnings about a script or a source: exit 0 clean, 1 warnings, 2 errors\n",
     "\nWarn about what a script's author cannot see (missing labels, text never\n"
     "played, text past the screen of 80x25 or --size), following every path of\n"
     "the script.  Exit 0 clean, 1 warnings, 2 errors.\n"},
    {"render",
     "usage: zorek-script render SCRIPT [--keys KEYS | --keys-file FILE] [--size COLSxROWS]\n"
     "                           [--font FONT] -o SCREEN.png\n",
     "-o --keys --keys-file --size --font ",
     "  render   play a script with KEYS and draw its screen as the PC shows it, as a PNG\n",
     "\nPlay the script with the keys (characters, {F1}, {Enter}, {0x41}...) until it\n"
     "ends or waits for a key that is not there, and draw its screen.  How it\n"
     "stopped goes to standard error.  Exit 0 it ended, 1 it waits for a key, 3 a\n"
     "bound stopped a loop, 4 it ended with keys left over, 2 errors.\n"},
    {"picture",
     "usage: zorek-script picture IMAGE [--mode N] -o PICTURE.gif\n",
     "-o --mode ",
     "  picture  a PNG, JPEG, BMP or GIF made into a GIF87a for a PC video mode\n"
     "           (4, 5, 6, 13..19; the better of 19 and 18 by default)\n",
     "\nMake an image into the GIF87a that zorek shows in a PC video mode: N is 4,\n"
     "5, 6 or 13 to 19 (0x13 is 19); the better of 19 and 18 by default.\n"},
};

// The usage of every subcommand.
std::string usage_of_all()
{
    std::string text;
    for (const subcommand& s : SUBCOMMANDS) {
        std::string lines = s.usage;
        if (!text.empty()) {
            // Every line under the first "usage:" is indented to stand below it.
            for (size_t at = 0; (at = lines.find("usage: ", at)) != std::string::npos;)
                lines.replace(at, 7, "       ");
        }
        text += lines;
    }
    text += "       zorek-script --help | --version\n"
            "       zorek-script SUBCOMMAND --help\n\n";
    for (const subcommand& s : SUBCOMMANDS)
        text += s.summary;
    text += "\nThe source form: man 5 zorek-script.  A file name of - is standard input or output.\n";
    return text;
}

// The options and operands after a subcommand.
struct arguments {
    std::vector<std::string> operands;
    std::string output;    // -o
    std::string keys;      // --keys
    std::string keys_file; // --keys-file
    std::string size;      // --size
    std::string font;      // --font
    std::string mode;      // --mode
    bool source = false;   // --source
    bool help = false;     // --help or -h
    bool has_output = false;
    bool has_keys = false;
    bool has_keys_file = false;
    bool has_size = false;
    bool has_mode = false;
};

// Write why and the usage on standard error; returns EXIT_ERROR.
int fail_usage(const std::string& why, const char* usage = nullptr)
{
    std::fprintf(
        stderr, "zorek-script: %s\n%s", make_printable(why).c_str(), usage != nullptr ? usage : usage_of_all().c_str());
    return EXIT_ERROR;
}

// Write why on standard error; returns EXIT_ERROR.
int fail_with(const std::string& why)
{
    std::fprintf(stderr, "zorek-script: %s\n", make_printable(why).c_str());
    return EXIT_ERROR;
}

// Parse argv[2..] for the subcommand.  Returns false after writing why.
bool parse_arguments(int argc, char** argv, const subcommand& command, arguments* a)
{
    bool options_ended = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (options_ended || arg == "-" || arg.empty() || arg[0] != '-') {
            a->operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            a->help = true;
            continue;
        }
        if (std::strstr(command.options, (arg + " ").c_str()) == nullptr) {
            fail_usage("unknown option " + arg + " of " + command.name, command.usage);
            return false;
        }
        if (arg == "--source") {
            a->source = true;
            continue;
        }
        if (i + 1 >= argc) {
            fail_usage(arg + " needs a value", command.usage);
            return false;
        }
        std::string value = argv[++i];
        if (arg == "-o") {
            a->output = value;
            a->has_output = true;
        } else if (arg == "--keys") {
            a->keys = value;
            a->has_keys = true;
        } else if (arg == "--keys-file") {
            a->keys_file = value;
            a->has_keys_file = true;
        } else if (arg == "--size") {
            a->size = value;
            a->has_size = true;
        } else if (arg == "--font") {
            a->font = value;
        } else if (arg == "--mode") {
            a->mode = value;
            a->has_mode = true;
        }
    }
    return true;
}

// True when there is one file name; else writes why.
bool expect_one_operand(const arguments& a, const subcommand& command, const char* what)
{
    if (a.operands.size() == 1)
        return true;
    fail_usage(a.operands.empty() ? std::string("no ") + what + " given" : "more than one " + std::string(what),
               command.usage);
    return false;
}

// COLSxROWS, each 1..255.  Returns false after writing why.
bool parse_size(const arguments& a, const subcommand& command, int* columns, int* rows)
{
    if (!a.has_size)
        return true;
    int c = 0, r = 0;
    char tail = 0;
    if (std::sscanf(a.size.c_str(), "%dx%d%c", &c, &r, &tail) != 2 || c < 1 || r < 1 || c > 255 || r > 255) {
        fail_usage("--size takes COLSxROWS, each 1 to 255, such as 80x25", command.usage);
        return false;
    }
    *columns = c;
    *rows = r;
    return true;
}

// Write the messages as FILE:LINE:COLUMN: or FILE: byte N:, then the kind;
// past those shown, how many more there are.
void print_messages(const std::string& name, const message_list& messages, const char* kind)
{
    std::string shown = make_printable(name);
    for (const authoring_message& m : messages.shown) {
        std::string text = make_printable(m.text);
        if (m.place.line > 0)
            std::fprintf(stderr, "%s:%d:%d: %s: %s\n", shown.c_str(), m.place.line, m.place.column, kind, text.c_str());
        else
            std::fprintf(stderr, "%s: byte %zu: %s: %s\n", shown.c_str(), m.offset, kind, text.c_str());
    }
    if (messages.count > messages.shown.size())
        std::fprintf(stderr,
                     "%s: and %s%zu more %ss\n",
                     shown.c_str(),
                     messages.count_is_least ? "at least " : "",
                     messages.count - messages.shown.size(),
                     kind);
}

// The input opened for reading; on failure writes why.
bool open_source(const char* name, bool seekable, input_source* in)
{
    std::string error;
    if (open_input(name, seekable, &in->fd, &error) != AUTHORING_OK) {
        fail_with(error);
        return false;
    }
    return true;
}

// Refuse an output that is the input; writes why.
bool output_is_not_input(const char* input, const std::string& output)
{
    std::string error;
    if (check_output_is_not_input(input, output.c_str(), &error) == AUTHORING_OK)
        return true;
    fail_with(error + "; nothing was read or written");
    return false;
}

// A build's errors written, and that nothing was written; returns EXIT_ERROR.
int fail_build(const char* name, int status, const message_list& errors, const std::string& error)
{
    if (status == AUTHORING_IO_ERROR)
        return fail_with(std::string(name) + ": " + error);
    print_messages(name, errors, "error");
    std::fprintf(stderr, "zorek-script: %s does not build; nothing was written\n", make_printable(name).c_str());
    return EXIT_ERROR;
}

// Open the operand as the input and -o (without it standard output) as the
// output, refusing an output that is the input.  Returns false after writing
// why.
bool open_input_and_output(const arguments& a, input_source* in, output_file* out)
{
    const char* name = a.operands[0].c_str();
    std::string output = a.has_output ? a.output : "-";
    std::string error;
    if (!output_is_not_input(name, output) || !open_source(name, false, in))
        return false;
    if (open_output(output.c_str(), out, &error) != AUTHORING_OK) {
        close(in->fd);
        fail_with(error);
        return false;
    }
    return true;
}

// zorek-script build; returns the exit code.
int run_build(const arguments& a)
{
    const char* name = a.operands[0].c_str();
    input_source in;
    output_file out;
    if (!open_input_and_output(a, &in, &out))
        return EXIT_ERROR;
    std::string error;
    message_list errors;
    int status = build_script(&in, &out, nullptr, &errors, &error);
    close(in.fd);
    if (status != AUTHORING_OK) {
        abandon_output(&out);
        return fail_build(name, status, errors, error);
    }
    if (finish_output(&out, &error) != AUTHORING_OK)
        return fail_with(error);
    return EXIT_DONE;
}

// zorek-script dump; returns the exit code.
int run_dump(const arguments& a)
{
    const char* name = a.operands[0].c_str();
    input_source in;
    output_file out;
    if (!open_input_and_output(a, &in, &out))
        return EXIT_ERROR;
    std::string error;
    int status = dump_script_file(&in, &out, &error);
    close(in.fd);
    if (status != AUTHORING_OK) {
        abandon_output(&out);
        return fail_with(std::string(name) + ": " + error);
    }
    if (finish_output(&out, &error) != AUTHORING_OK)
        return fail_with(error);
    return EXIT_DONE;
}

// Build the source into a scratch file for check --source, and put the
// warnings at the source places of their bytes.  Returns false after
// writing why.
bool check_source(const char* name, int columns, int rows, message_list* warnings)
{
    input_source source;
    if (!open_source(name, true, &source))
        return false;
    std::string error;
    int scratch = -1;
    if (make_scratch_file(&scratch, &error) != AUTHORING_OK) {
        close(source.fd);
        fail_with(error);
        return false;
    }
    output_file out;
    open_descriptor_output(scratch, &out);
    message_list errors;
    int status = build_script(&source, &out, nullptr, &errors, &error);
    input_source script;
    script.fd = scratch;
    if (status == AUTHORING_OK)
        status = check_script_file(&script, columns, rows, warnings, &error);
    close(scratch);
    // The places of the warnings shown, from a second build that keeps them.
    build_places places;
    for (const authoring_message& w : warnings->shown)
        places.wanted.push_back(w.offset);
    if (status == AUTHORING_OK && !places.wanted.empty()) {
        std::sort(places.wanted.begin(), places.wanted.end());
        message_list again;
        if (lseek(source.fd, 0, SEEK_SET) != 0) {
            error = std::string("cannot read ") + name + " again: " + std::strerror(errno);
            status = AUTHORING_IO_ERROR;
        } else {
            status = build_script(&source, nullptr, &places, &again, &error);
        }
        for (authoring_message& w : warnings->shown) {
            size_t k = static_cast<size_t>(std::lower_bound(places.wanted.begin(), places.wanted.end(), w.offset) -
                                           places.wanted.begin());
            w.place = places.found[k];
        }
    }
    close(source.fd);
    if (status != AUTHORING_OK) {
        fail_build(name, status, errors, error);
        return false;
    }
    return true;
}

// zorek-script check; returns 0 clean, 1 warnings, 2 errors.
int run_check(const arguments& a, const subcommand& command)
{
    int columns = 80, rows = 25;
    if (!parse_size(a, command, &columns, &rows))
        return EXIT_ERROR;
    const char* name = a.operands[0].c_str();
    message_list warnings;
    if (a.source) {
        if (!check_source(name, columns, rows, &warnings))
            return EXIT_ERROR;
    } else {
        input_source in;
        if (!open_source(name, true, &in))
            return EXIT_ERROR;
        std::string head(SOURCE_HEAD, '\0'), error;
        head.resize(read_source_at(&in, 0, &head[0], head.size()));
        // A source read as a script gives warnings about its bytes that say
        // nothing of what it builds.
        if (looks_like_source(head)) {
            add_message(&warnings,
                        {{0, 0},
                         0,
                         "this looks like a source (UTF-8 text with {commands}), not a script; did you mean "
                         "--source?"});
        }
        int status = check_script_file(&in, columns, rows, &warnings, &error);
        close(in.fd);
        if (status != AUTHORING_OK)
            return fail_with(std::string(name) + ": " + error);
    }
    print_messages(name, warnings, "warning");
    return warnings.count == 0 ? EXIT_DONE : EXIT_WARNINGS;
}

// The keys of --keys or --keys-file.  Returns false after writing why.
bool read_keys(const arguments& a, const subcommand& command, std::string* keys)
{
    if (a.has_keys && a.has_keys_file) {
        fail_usage("--keys and --keys-file cannot both be given", command.usage);
        return false;
    }
    std::string text = a.keys, error;
    if (a.has_keys_file && read_whole_file(a.keys_file.c_str(), KEYS_FILE_LIMIT, &text, &error) != AUTHORING_OK) {
        fail_with(error);
        return false;
    }
    // A file's line ends only part its lines: write {Enter} for the key.
    if (parse_key_text(text, !a.has_keys_file, keys, &error) != AUTHORING_OK) {
        fail_with((a.has_keys_file ? a.keys_file + ": " : std::string()) + error);
        return false;
    }
    return true;
}

// What render tells of how the play stopped, and its exit code.
int report_render(const char* name, const render_outcome& o)
{
    std::string shown = make_printable(name), left;
    if (o.keys_left > 0)
        left = "; " + std::to_string(o.keys_left) + (o.keys_left == 1 ? " key" : " keys") + " left over";
    switch (o.stop) {
    case RENDER_WAITING:
        std::fprintf(stderr,
                     "zorek-script: %s: waits for a key at byte %llu, every key used\n",
                     shown.c_str(),
                     static_cast<unsigned long long>(o.wait_at));
        return EXIT_RENDER_WAITING;
    case RENDER_JUMP_BOUND:
    case RENDER_BYTE_BOUND:
        std::fprintf(stderr,
                     "zorek-script: %s: stopped by its bound after %s with no key wait (the script loops); the screen "
                     "is drawn as it stands%s\n",
                     shown.c_str(),
                     o.stop == RENDER_JUMP_BOUND ? (std::to_string(RENDER_JUMP_LIMIT) + " jumps").c_str()
                                                 : (std::to_string(RENDER_BYTE_LIMIT >> 20) + " MiB read").c_str(),
                     left.c_str());
        return EXIT_RENDER_BOUND;
    case RENDER_ENDED:
    default:
        std::fprintf(stderr, "zorek-script: %s: ended with exit code %d%s\n", shown.c_str(), o.result, left.c_str());
        return o.keys_left > 0 ? EXIT_RENDER_KEYS_LEFT : EXIT_DONE;
    }
}

// zorek-script render; returns the exit code.
int run_render(const arguments& a, const subcommand& command)
{
    int columns = 80, rows = 25;
    if (!parse_size(a, command, &columns, &rows))
        return EXIT_ERROR;
    if (!a.has_output)
        return fail_usage("render needs -o SCREEN.png", command.usage);
    const char* name = a.operands[0].c_str();
    std::string keys, error;
    if (!output_is_not_input(name, a.output) || !read_keys(a, command, &keys))
        return EXIT_ERROR;
    static console_font font;
    if (load_console_font(a.font.empty() ? RENDER_FONT_PATH : a.font.c_str(), &font, &error) != AUTHORING_OK)
        return fail_with(error);
    indexed_image image;
    render_outcome outcome;
    if (render_script(name, keys, columns, rows, font, &image, &outcome, &error) != AUTHORING_OK)
        return fail_with(error);
    if (write_png(a.output.c_str(), image, &error) != AUTHORING_OK)
        return fail_with(error);
    return report_render(name, outcome);
}

// zorek-script picture; returns the exit code.
int run_picture(const arguments& a, const subcommand& command)
{
    if (!a.has_output)
        return fail_usage("picture needs -o PICTURE.gif", command.usage);
    int mode = 0;
    if (a.has_mode) {
        mode = parse_byte_value(a.mode);
        if (mode < 1)
            return fail_usage("--mode takes a video mode number: 4, 5, 6 or 13 to 19 (or 0x04 to 0x13)", command.usage);
    }
    const char* name = a.operands[0].c_str();
    if (!output_is_not_input(name, a.output))
        return EXIT_ERROR;
    int chosen = 0;
    std::string error;
    if (make_picture(name, a.output.c_str(), mode, &chosen, &error) != AUTHORING_OK)
        return fail_with(error);
    if (a.output != "-")
        std::printf("%s: mode %d\n", make_printable(a.output).c_str(), chosen);
    return EXIT_DONE;
}

// Run the subcommand named argv[1]; returns the exit code.
int run(int argc, char** argv)
{
    if (argc < 2)
        return fail_usage("no command given");
    std::string name = argv[1];
    if (name == "--version") {
        std::fputs(VERSION_TEXT, stdout);
        return EXIT_DONE;
    }
    if (name == "--help" || name == "-h") {
        std::fputs(usage_of_all().c_str(), stdout);
        return EXIT_DONE;
    }
    for (const subcommand& command : SUBCOMMANDS) {
        if (name != command.name)
            continue;
        arguments a;
        if (!parse_arguments(argc, argv, command, &a))
            return EXIT_ERROR;
        if (a.help) {
            std::fputs(command.usage, stdout);
            std::fputs(command.help, stdout);
            return EXIT_DONE;
        }
        const char* what = name == "build"               ? "source"
                           : name == "picture"           ? "image"
                           : name == "check" && a.source ? "source"
                                                         : "script";
        if (!expect_one_operand(a, command, what))
            return EXIT_ERROR;
        if (name == "build")
            return run_build(a);
        if (name == "dump")
            return run_dump(a);
        if (name == "check")
            return run_check(a, command);
        if (name == "render")
            return run_render(a, command);
        return run_picture(a, command);
    }
    return fail_usage("unknown command " + name);
}

} // namespace

int main(int argc, char** argv)
{
    int status;
    try {
        status = run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("zorek-script: out of memory\n", stderr);
        return EXIT_ERROR;
    }
    // What was written on standard output reached it, or the reason is told.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "zorek-script: cannot write to standard output: %s\n", std::strerror(errno));
        return EXIT_ERROR;
    }
    return status;
}

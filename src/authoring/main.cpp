// zorek-script: build, dump, check, render and picture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "authoring/authoring.h"

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_WARNINGS = 1; // check found something
constexpr int EXIT_ERROR = 2;    // usage, unreadable input, a source that does not build

constexpr const char* VERSION_TEXT = "zorek-script (ZOREK version 2.0)\n";
constexpr const char* USAGE_TEXT =
    "usage: zorek-script build SOURCE [-o SCRIPT]\n"
    "       zorek-script dump SCRIPT [-o SOURCE]\n"
    "       zorek-script check [--size COLSxROWS] SCRIPT\n"
    "       zorek-script check --source [--size COLSxROWS] SOURCE\n"
    "       zorek-script render SCRIPT [--keys KEYS] [--size COLSxROWS] [--font FONT] -o SCREEN.png\n"
    "       zorek-script picture IMAGE [--mode N] -o PICTURE.gif\n"
    "       zorek-script --help | --version\n"
    "\n"
    "  build    a source (UTF-8 text with {commands}) into the script bytes that zorek plays\n"
    "  dump     any file as a source that builds back to the same bytes\n"
    "  check    warnings about a script or a source: exit 0 clean, 1 warnings, 2 errors\n"
    "  render   play a script with KEYS and draw its screen as the PC shows it, as a PNG\n"
    "  picture  a PNG, JPEG, BMP or GIF made into a GIF87a for a PC video mode\n"
    "           (4, 5, 6, 13..19; the better of 19 and 18 by default)\n"
    "\n"
    "The source form: man 5 zorek-script.  A file name of - is standard input or output.\n";

// The options and operands after a subcommand.
struct arguments {
    std::vector<std::string> operands;
    std::string output;  // -o
    std::string keys;    // --keys
    std::string size;    // --size
    std::string font;    // --font
    std::string mode;    // --mode
    bool source = false; // --source
    bool has_output = false;
    bool has_keys = false;
};

// Write why and the usage on standard error; returns EXIT_ERROR.
int fail_usage(const std::string& why)
{
    std::fprintf(stderr, "zorek-script: %s\n%s", why.c_str(), USAGE_TEXT);
    return EXIT_ERROR;
}

// Parse argv[2..]; the options allowed are named in allowed.  Returns false
// after writing why.
bool parse_arguments(int argc, char** argv, const char* allowed, arguments* a)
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
        if (std::strstr(allowed, (arg + " ").c_str()) == nullptr) {
            fail_usage("unknown option " + arg);
            return false;
        }
        if (arg == "--source") {
            a->source = true;
            continue;
        }
        if (i + 1 >= argc) {
            fail_usage(arg + " needs a value");
            return false;
        }
        std::string value = argv[++i];
        if (arg == "-o") {
            a->output = value;
            a->has_output = true;
        } else if (arg == "--keys") {
            a->keys = value;
            a->has_keys = true;
        } else if (arg == "--size") {
            a->size = value;
        } else if (arg == "--font") {
            a->font = value;
        } else if (arg == "--mode") {
            a->mode = value;
        }
    }
    return true;
}

// True when there is one file name; else writes why.
bool expect_one_operand(const arguments& a, const char* what)
{
    if (a.operands.size() == 1)
        return true;
    fail_usage(a.operands.empty() ? std::string("no ") + what + " given" : "more than one " + std::string(what));
    return false;
}

// COLSxROWS, each 1..255.  Returns false after writing why.
bool parse_size(const std::string& text, int* columns, int* rows)
{
    if (text.empty())
        return true;
    int c = 0, r = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c", &c, &r, &tail) != 2 || c < 1 || r < 1 || c > 255 || r > 255) {
        fail_usage("--size takes COLSxROWS, each 1 to 255, such as 80x25");
        return false;
    }
    *columns = c;
    *rows = r;
    return true;
}

// Write messages as FILE:LINE:COLUMN: or FILE: byte N:, then the kind.
void print_messages(const char* name, const std::vector<authoring_message>& messages, const char* kind)
{
    for (const authoring_message& m : messages) {
        if (m.place.line > 0)
            std::fprintf(stderr, "%s:%d:%d: %s: %s\n", name, m.place.line, m.place.column, kind, m.text.c_str());
        else
            std::fprintf(stderr, "%s: byte %zu: %s: %s\n", name, m.offset, kind, m.text.c_str());
    }
}

// Write why on standard error; returns EXIT_ERROR.
int fail_with(const std::string& why)
{
    std::fprintf(stderr, "zorek-script: %s\n", why.c_str());
    return EXIT_ERROR;
}

// Read a source and build it; errors are written.  Returns false on failure.
bool build_file(const char* name, std::string* bytes, std::vector<source_place>* places)
{
    std::string source, error;
    if (read_whole_file(name, &source, &error) != AUTHORING_OK) {
        fail_with(error);
        return false;
    }
    std::vector<authoring_message> errors;
    if (build_source(source, bytes, places, &errors) != AUTHORING_OK) {
        print_messages(name, errors, "error");
        std::fprintf(stderr, "zorek-script: %s does not build; nothing was written\n", name);
        return false;
    }
    return true;
}

// zorek-script build; returns the exit code.
int run_build(int argc, char** argv)
{
    arguments a;
    if (!parse_arguments(argc, argv, "-o ", &a) || !expect_one_operand(a, "source"))
        return EXIT_ERROR;
    std::string bytes, error;
    if (!build_file(a.operands[0].c_str(), &bytes, nullptr))
        return EXIT_ERROR;
    if (write_whole_file(a.has_output ? a.output.c_str() : "-", bytes, &error) != AUTHORING_OK)
        return fail_with(error);
    return EXIT_DONE;
}

// zorek-script dump; returns the exit code.
int run_dump(int argc, char** argv)
{
    arguments a;
    if (!parse_arguments(argc, argv, "-o ", &a) || !expect_one_operand(a, "script"))
        return EXIT_ERROR;
    std::string bytes, error;
    if (read_whole_file(a.operands[0].c_str(), &bytes, &error) != AUTHORING_OK)
        return fail_with(error);
    if (write_whole_file(a.has_output ? a.output.c_str() : "-", dump_script(bytes), &error) != AUTHORING_OK)
        return fail_with(error);
    return EXIT_DONE;
}

// zorek-script check; returns 0 clean, 1 warnings, 2 errors.
int run_check(int argc, char** argv)
{
    arguments a;
    int columns = 80, rows = 25;
    if (!parse_arguments(argc, argv, "--source --size ", &a) ||
        !expect_one_operand(a, a.source ? "source" : "script") || !parse_size(a.size, &columns, &rows))
        return EXIT_ERROR;
    const char* name = a.operands[0].c_str();
    std::string bytes, error;
    std::vector<source_place> places;
    if (a.source) {
        if (!build_file(name, &bytes, &places))
            return EXIT_ERROR;
    } else if (read_whole_file(name, &bytes, &error) != AUTHORING_OK) {
        return fail_with(error);
    }
    std::vector<authoring_message> warnings;
    check_script(bytes, columns, rows, &warnings);
    if (a.source) {
        // A warning at a byte points to the source that built it.
        for (authoring_message& w : warnings) {
            if (w.offset < places.size())
                w.place = places[w.offset];
            else if (!places.empty())
                w.place = places.back();
            else
                w.place = {1, 1};
        }
    }
    print_messages(name, warnings, "warning");
    return warnings.empty() ? EXIT_DONE : EXIT_WARNINGS;
}

// zorek-script render; returns the exit code.
int run_render(int argc, char** argv)
{
    arguments a;
    int columns = 80, rows = 25;
    if (!parse_arguments(argc, argv, "-o --keys --size --font ", &a) || !expect_one_operand(a, "script") ||
        !parse_size(a.size, &columns, &rows))
        return EXIT_ERROR;
    if (!a.has_output)
        return fail_usage("render needs -o SCREEN.png");
    std::string keys, error;
    if (parse_key_text(a.keys, &keys, &error) != AUTHORING_OK)
        return fail_with(error);
    static console_font font;
    if (load_console_font(a.font.empty() ? RENDER_FONT_PATH : a.font.c_str(), &font, &error) != AUTHORING_OK)
        return fail_with(error);
    indexed_image image;
    if (render_script(a.operands[0].c_str(), keys, columns, rows, font, &image, &error) != AUTHORING_OK)
        return fail_with(error);
    if (write_png(a.output.c_str(), image, &error) != AUTHORING_OK)
        return fail_with(error);
    return EXIT_DONE;
}

// zorek-script picture; returns the exit code.
int run_picture(int argc, char** argv)
{
    arguments a;
    if (!parse_arguments(argc, argv, "-o --mode ", &a) || !expect_one_operand(a, "image"))
        return EXIT_ERROR;
    if (!a.has_output)
        return fail_usage("picture needs -o PICTURE.gif");
    int mode = 0;
    if (!a.mode.empty()) {
        char* end = nullptr;
        long n = std::strtol(a.mode.c_str(), &end, 10);
        if (*end != 0 || n < 1 || n > 255)
            return fail_usage("--mode takes a video mode number: 4, 5, 6 or 13 to 19");
        mode = static_cast<int>(n);
    }
    int chosen = 0;
    std::string error;
    if (make_picture(a.operands[0].c_str(), a.output.c_str(), mode, &chosen, &error) != AUTHORING_OK)
        return fail_with(error);
    if (a.output != "-")
        std::printf("%s: mode %d\n", a.output.c_str(), chosen);
    return EXIT_DONE;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return fail_usage("no command given");
    std::string command = argv[1];
    if (command == "--version") {
        std::fputs(VERSION_TEXT, stdout);
        return EXIT_DONE;
    }
    if (command == "--help") {
        std::fputs(USAGE_TEXT, stdout);
        return EXIT_DONE;
    }
    if (command == "build")
        return run_build(argc, argv);
    if (command == "dump")
        return run_dump(argc, argv);
    if (command == "check")
        return run_check(argc, argv);
    if (command == "render")
        return run_render(argc, argv);
    if (command == "picture")
        return run_picture(argc, argv);
    return fail_usage("unknown command " + command);
}

// The zorek-script program from the command line, and the scripts it builds
// played by the real zorek, keys piped in, the way a shell script uses them.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace {

struct run_result {
    int status; // the exit code; -1 when killed by a signal
    std::string out;
    std::string err;
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class CliTest : public TempDirTest {
protected:
    void SetUp() override { TempDirTest::SetUp(); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    // Run a shell command with input on its standard input.
    run_result run(const std::string& command, const std::string& input = "")
    {
        write_file(path("stdin"), input);
        std::string full =
            "(" + command + ") <'" + path("stdin") + "' >'" + path("stdout") + "' 2>'" + path("stderr") + "'";
        int raw = std::system(full.c_str());
        run_result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = read_file(path("stdout"));
        r.err = read_file(path("stderr"));
        return r;
    }
    run_result script(const std::string& arguments, const std::string& input = "")
    {
        return run(std::string("'") + ZOREK_SCRIPT_BINARY + "' " + arguments, input);
    }
};

TEST_F(CliTest, VersionHelpAndUsage)
{
    struct usage_case {
        const char* arguments;
        int status;
        const char* out; // the start of standard output
        const char* err; // a part of standard error
    };
    const usage_case CASES[] = {
        {"--version", 0, "zorek-script (ZOREK version 2.0)\n", ""},
        {"--help", 0, "usage: zorek-script build", ""},
        {"", 2, "", "usage: zorek-script build"},
        {"frobnicate", 2, "", "unknown command frobnicate"},
        {"build --help", 2, "", "unknown option --help"},
        {"build", 2, "", "no source given"},
        {"render x.scr", 2, "", "-o SCREEN.png"},
        {"check --size 80 x.scr", 2, "", "COLSxROWS"},
    };
    for (const usage_case& c : CASES) {
        run_result r = script(c.arguments);
        EXPECT_EQ(r.status, c.status) << c.arguments;
        EXPECT_EQ(r.out.compare(0, std::string(c.out).size(), c.out), 0) << c.arguments << ": " << r.out;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.arguments << ": " << r.err;
    }
    EXPECT_EQ(script("--version").out, "zorek-script (ZOREK version 2.0)\n");
}

TEST_F(CliTest, BuildWritesTheBytesOrNothing)
{
    write_file(path("good.zs"), "{clear}Hi{exit 3}");
    write_file(path("bad.zs"), "ok\n{exit 26}");
    run_result r = script("build '" + path("good.zs") + "'");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\xF9Hi\xF5\x03");
    // -o, and -- before a name that starts with a dash.
    write_file(path("-dash.zs"), "x");
    EXPECT_EQ(script("build -o '" + path("out.scr") + "' -- '" + path("-dash.zs") + "'").status, 0);
    EXPECT_EQ(read_file(path("out.scr")), "x");
    // A failed build leaves the old file as it was, and names the place.
    r = script("build '" + path("bad.zs") + "' -o '" + path("out.scr") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(path("bad.zs") + ":2:7: error:"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(path("out.scr")), "x");
    EXPECT_EQ(script("build '" + path("bad.zs") + "' -o '" + path("new.scr") + "'").status, 2);
    EXPECT_NE(access(path("new.scr").c_str(), F_OK), 0);
    EXPECT_EQ(script("build '" + path("missing.zs") + "'").status, 2);
    // Standard input as the source.
    EXPECT_EQ(script("build -", "{fg red}").out, "\xFE\x05");
}

TEST_F(CliTest, DumpGivesASourceThatBuildsBack)
{
    std::string bytes = std::string("\xF7"
                                    "12\xF6"
                                    "1\x00\xF5\x01junk\r\n\x1A\xFF",
                                    15);
    write_file(path("any.bin"), bytes);
    EXPECT_EQ(script("dump '" + path("any.bin") + "' -o '" + path("any.zs") + "'").status, 0);
    run_result r = script("build '" + path("any.zs") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, bytes);
}

TEST_F(CliTest, CheckExitsZeroOneOrTwo)
{
    write_file(path("clean.zs"), "{clear}Fine{exit 0}");
    write_file(path("warn.zs"), "{clear}\n{menu 1 2; label 1; exit 1}");
    write_file(path("bad.zs"), "{fg pink}");
    std::string built = path("warn.scr");
    ASSERT_EQ(script("build '" + path("warn.zs") + "' -o '" + built + "'").status, 0);
    EXPECT_EQ(script("check --source '" + path("clean.zs") + "'").status, 0);
    run_result r = script("check --source '" + path("warn.zs") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path("warn.zs") + ":2:2: warning: menu keys without a label ('2')"), std::string::npos)
        << r.err;
    r = script("check '" + built + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(built + ": byte 2: warning:"), std::string::npos) << r.err;
    EXPECT_EQ(script("check --source '" + path("bad.zs") + "'").status, 2);
    EXPECT_EQ(script("check '" + path("missing.scr") + "'").status, 2);
    EXPECT_EQ(script("check '" + dir + "'").status, 2); // a directory
    // Another screen size.
    write_file(path("wide.zs"), "{clear}0123456789");
    EXPECT_EQ(script("check --source '" + path("wide.zs") + "'").status, 0);
    EXPECT_EQ(script("check --size 8x25 --source '" + path("wide.zs") + "'").status, 1);
}

TEST_F(CliTest, RenderAndPictureWriteTheirFiles)
{
    write_file(path("s.zs"), "{clear; fg yellow}Hello{pause}");
    ASSERT_EQ(script("build '" + path("s.zs") + "' -o '" + path("s.scr") + "'").status, 0);
    run_result r = script("render '" + path("s.scr") + "' --size 20x2 -o '" + path("s.png") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("s.png")).compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
    r = script("render '" + path("s.scr") + "' --font /nonexistent.psf -o '" + path("f.png") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("console-data"), std::string::npos) << r.err;
    EXPECT_NE(access(path("f.png").c_str(), F_OK), 0);
    EXPECT_EQ(script("render '" + path("missing.scr") + "' -o '" + path("m.png") + "'").status, 2);

    std::string picture = std::string(ZOREK_SOURCE_DIR) + "/examples/mono.gif";
    r = script("picture '" + picture + "' --mode 19 -o '" + path("p.gif") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("p.gif")).compare(0, 6, "GIF87a"), 0);
    EXPECT_EQ(script("picture '" + picture + "' --mode 3 -o '" + path("q.gif") + "'").status, 2);
    EXPECT_EQ(script("picture '" + path("s.zs") + "' -o '" + path("q.gif") + "'").status, 2);
}

// ---- built scripts in the real zorek ---------------------------------------------

TEST_F(CliTest, BuiltScriptsPlayInZorekAsWritten)
{
    // The README's menu, and a script with a function-key menu, a jump back
    // and a key exit.  setsid: no controlling terminal, so that zorek draws
    // on none and takes the piped keys.
    write_file(path("menu.zs"), read_file(std::string(ZOREK_SOURCE_DIR) + "/docs/screens/menu.zs"));
    write_file(path("jumps.zs"),
               "{label s; clear}F1 or F2? {menu F1 F2\n"
               " label F1; goto s\n"
               " label F2}Last key: {key-exit}");
    for (const char* name : {"menu", "jumps"}) {
        std::string source = path(std::string(name) + ".zs"), built = path(std::string(name) + ".scr");
        ASSERT_EQ(script("build '" + source + "' -o '" + built + "'").status, 0);
    }
    struct play_case {
        const char* script;
        std::string keys;
        int status;
    };
    const play_case CASES[] = {
        {"menu.scr", "2", 2},
        {"menu.scr", "x93", 3},
        {"jumps.scr", std::string("\0;\0;\0<q", 7), 'q'}, // F1 twice jumps back, F2 goes on
        {"jumps.scr", "", 130},                           // the keys end at a wait: the break
    };
    for (const play_case& c : CASES) {
        run_result r = run(std::string("setsid -w '") + ZOREK_BINARY + "' '" + path(c.script) + "'", c.keys);
        EXPECT_EQ(r.status, c.status) << c.script;
    }
}

TEST_F(CliTest, TheBuiltTourRunsFromBuildExamplesOnPipedKeys)
{
    // setsid: no controlling terminal, so that zorek draws on none.
    const std::string tour =
        std::string("setsid -w '") + ZOREK_BINARY_DIR + "/examples/tour.sh' '" + ZOREK_BINARY + "'";
    // Every menu entry once: the commands, a pause, the pictures (a RAW
    // picture refused, a file that does not open), function keys and jumps.
    run_result r = run(tour, "1x2abc34k564;<=5");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Viewing .RAW files has been disabled"), std::string::npos);
    EXPECT_NE(r.out.find("for help, type:"), std::string::npos);
    EXPECT_NE(r.out.find("---- MORE ----"), std::string::npos);
    // Keys that run out stop the tour with the break's code.
    EXPECT_EQ(run(tour, "1x2").status, 130);
}

} // namespace

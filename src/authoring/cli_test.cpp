// The zorek-script program from the command line, and the scripts it builds
// played by the real zorek, keys piped in, the way a shell script uses them.
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
        {"-h", 0, "usage: zorek-script build", ""},
        {"", 2, "", "usage: zorek-script build"},
        {"frobnicate", 2, "", "unknown command frobnicate"},
        // Each subcommand's own usage.
        {"build --help", 0, "usage: zorek-script build SOURCE [-o SCRIPT]\n\nBuild", ""},
        {"dump -h", 0, "usage: zorek-script dump", ""},
        {"check x.scr --help", 0, "usage: zorek-script check", ""},
        {"render --help", 0, "usage: zorek-script render SCRIPT [--keys KEYS | --keys-file FILE]", ""},
        {"picture -h", 0, "usage: zorek-script picture", ""},
        {"build --frob x.zs", 2, "", "unknown option --frob of build\nusage: zorek-script build SOURCE"},
        {"build", 2, "", "no source given"},
        {"render x.scr", 2, "", "-o SCREEN.png"},
        {"check --size 80 x.scr", 2, "", "COLSxROWS"},
        {"check --size '' x.scr", 2, "", "COLSxROWS"},
        {"picture x.png --mode '' -o x.gif", 2, "", "--mode takes a video mode number"},
        {"picture x.png --mode 0x14 -o x.gif", 2, "", "mode 20 is not one"},
        {"render x.scr --keys a --keys-file k -o x.png", 2, "", "cannot both be given"},
        // Standard output that takes nothing is an error with its reason.
        {"--help >/dev/full", 2, "", "cannot write to standard output: No space left on device"},
        {"build --help >/dev/full", 2, "", "No space left on device"},
        {"--version >/dev/full", 2, "", "No space left on device"},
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
    EXPECT_EQ(r.status, 1) << r.err; // it waits at the pause
    EXPECT_EQ(read_file(path("s.png")).compare(0, 8, "\x89PNG\r\n\x1A\n"), 0);
    // A font of one's own that fails is named, not the package of the default.
    r = script("render '" + path("s.scr") + "' --font /nonexistent.psf -o '" + path("f.png") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot read the console font /nonexistent.psf: No such file"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("console-data"), std::string::npos) << r.err;
    EXPECT_NE(access(path("f.png").c_str(), F_OK), 0);
    EXPECT_EQ(script("render '" + path("missing.scr") + "' -o '" + path("m.png") + "'").status, 2);

    std::string picture = std::string(ZOREK_SOURCE_DIR) + "/examples/mono.gif";
    r = script("picture '" + picture + "' --mode 19 -o '" + path("p.gif") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(path("p.gif")).compare(0, 6, "GIF87a"), 0);
    EXPECT_EQ(script("picture '" + picture + "' --mode 3 -o '" + path("q.gif") + "'").status, 2);
    // A mode in the forms a source takes its numbers in.
    EXPECT_EQ(script("picture '" + picture + "' --mode 0x13 -o '" + path("hex.gif") + "'").status, 0);
    EXPECT_EQ(read_file(path("hex.gif")), read_file(path("p.gif")));
    EXPECT_EQ(script("picture '" + path("s.zs") + "' -o '" + path("q.gif") + "'").status, 2);
}

// ---- where outputs go -------------------------------------------------------------

// The identity and kind of a file, or st_mode 0 when there is none.
struct stat stat_of(const std::string& path)
{
    struct stat info = {};
    if (stat(path.c_str(), &info) != 0)
        info.st_mode = 0;
    return info;
}

TEST_F(CliTest, EachOutputIsReplacedWholeOrWrittenInPlace)
{
    // Every subcommand that writes, with an input and the output it makes.
    write_file(path("in.zs"), "{clear}Hi{exit 3}");
    ASSERT_EQ(script("build '" + path("in.zs") + "' -o '" + path("in.scr") + "'").status, 0);
    std::string picture = path("in.gif");
    write_file(picture, read_file(std::string(ZOREK_SOURCE_DIR) + "/examples/mono.gif"));
    struct writer {
        const char* name;
        std::string input;
        std::string options;
    };
    const writer WRITERS[] = {
        {"build", path("in.zs"), ""},
        {"dump", path("in.scr"), ""},
        {"render", path("in.scr"), "--size 8x2"},
        {"picture", picture, "--mode 19"},
    };
    // What is at the output before, and what must be there after.
    enum target_kind { NEW_NAME, REGULAR, MODE_750, SYMLINK, DANGLING_SYMLINK, HARD_LINK, FIFO, DEV_NULL, DEVICE };
    const char* const KIND_NAMES[] = {"new name",
                                      "regular file",
                                      "mode 750",
                                      "symlink",
                                      "dangling symlink",
                                      "hard link",
                                      "FIFO",
                                      "/dev/null",
                                      "device"};
    for (const writer& w : WRITERS) {
        std::string command = std::string(w.name) + " '" + w.input + "' " + w.options + " -o ";
        std::string expected = path(std::string(w.name) + ".expected");
        ASSERT_EQ(script(command + "'" + expected + "'").status, 0) << w.name;
        std::string bytes = read_file(expected);
        ASSERT_FALSE(bytes.empty()) << w.name;
        for (int kind = NEW_NAME; kind <= DEVICE; ++kind) {
            std::string where = std::string(w.name) + ", " + KIND_NAMES[kind];
            std::string out = path(std::string(w.name) + "-out-" + std::to_string(kind));
            std::string other = out + ".other"; // a file that the output names, or that names it
            std::string name = out;             // what -o is given
            switch (kind) {
            case NEW_NAME:
                break;
            case REGULAR:
                write_file(out, "old bytes");
                break;
            case MODE_750:
                write_file(out, "old bytes");
                chmod(out.c_str(), 0750);
                break;
            case SYMLINK:
                write_file(other, "old bytes");
                ASSERT_EQ(symlink(other.c_str(), out.c_str()), 0);
                break;
            case DANGLING_SYMLINK:
                ASSERT_EQ(symlink(other.c_str(), out.c_str()), 0);
                break;
            case HARD_LINK:
                write_file(out, "old bytes");
                ASSERT_EQ(link(out.c_str(), other.c_str()), 0);
                break;
            case FIFO:
                ASSERT_EQ(mkfifo(out.c_str(), 0644), 0);
                break;
            case DEV_NULL:
                // Root could replace the system's own node: root writes to
                // a node of its own instead, below.
                if (geteuid() == 0)
                    continue;
                name = "/dev/null";
                break;
            case DEVICE:
                // A node of the null device: only root may make one.
                if (geteuid() != 0 || mknod(out.c_str(), S_IFCHR | 0644, makedev(1, 3)) != 0)
                    continue;
                break;
            }
            struct stat before = stat_of(name);
            // The reader gives up in time where a FIFO was replaced.
            run_result r =
                kind == FIFO
                    ? run("timeout 20 cat '" + out + "' >'" + other + "' & '" + ZOREK_SCRIPT_BINARY + "' " + command +
                          "'" + name + "'; s=$?; wait; exit $s")
                    : run("umask 022; '" + std::string(ZOREK_SCRIPT_BINARY) + "' " + command + "'" + name + "'");
            EXPECT_TRUE(r.status == 0 || (std::string(w.name) == "render" && r.status == 4)) << where << ": " << r.err;
            struct stat after = stat_of(name);
            struct stat linked = stat_of(other);
            switch (kind) {
            case NEW_NAME:
                EXPECT_EQ(read_file(out), bytes) << where;
                EXPECT_EQ(after.st_mode & 07777, 0644u) << where;
                break;
            case REGULAR:
                EXPECT_EQ(read_file(out), bytes) << where;
                break;
            case MODE_750:
                EXPECT_EQ(read_file(out), bytes) << where;
                EXPECT_EQ(after.st_mode & 07777, 0750u) << where;
                break;
            case SYMLINK:
            case DANGLING_SYMLINK: {
                // The link stays a link; the file it names takes the bytes.
                struct stat link_info = {};
                EXPECT_EQ(lstat(out.c_str(), &link_info), 0);
                EXPECT_TRUE(S_ISLNK(link_info.st_mode)) << where;
                EXPECT_EQ(read_file(other), bytes) << where;
                break;
            }
            case HARD_LINK:
                // Both names are still one file, and it holds the bytes.
                EXPECT_EQ(after.st_ino, before.st_ino) << where;
                EXPECT_EQ(linked.st_ino, before.st_ino) << where;
                EXPECT_EQ(read_file(other), bytes) << where;
                break;
            case FIFO:
                // Still a FIFO, and its reader was given the bytes.
                EXPECT_TRUE(S_ISFIFO(after.st_mode)) << where;
                EXPECT_EQ(read_file(other), bytes) << where;
                break;
            case DEV_NULL:
            case DEVICE:
                EXPECT_TRUE(S_ISCHR(after.st_mode)) << where;
                EXPECT_EQ(after.st_rdev, before.st_rdev) << where;
                break;
            }
        }
    }
    // Nothing is left beside the outputs.
    EXPECT_EQ(run("ls -A '" + dir + "' | grep -c zorek-script").out, "0\n");
}

TEST_F(CliTest, AnOutputThatIsTheInputIsRefusedBeforeAnythingIsWritten)
{
    write_file(path("in.zs"), "{clear}Hi{exit 3}");
    ASSERT_EQ(script("build '" + path("in.zs") + "' -o '" + path("in.scr") + "'").status, 0);
    std::string picture = path("in.gif");
    write_file(picture, read_file(std::string(ZOREK_SOURCE_DIR) + "/examples/mono.gif"));
    ASSERT_EQ(symlink(path("in.zs").c_str(), path("to-source").c_str()), 0);
    ASSERT_EQ(link(path("in.scr").c_str(), path("script-link").c_str()), 0);
    struct same_case {
        std::string arguments;
        std::string input; // the file that must stay as it was
    };
    const same_case CASES[] = {
        {"build '" + path("in.zs") + "' -o '" + path("in.zs") + "'", path("in.zs")},
        {"build '" + path("in.zs") + "' -o '" + path("to-source") + "'", path("in.zs")},
        {"build '" + path("to-source") + "' -o '" + path("in.zs") + "'", path("in.zs")},
        {"dump '" + path("in.scr") + "' -o '" + path("in.scr") + "'", path("in.scr")},
        {"dump '" + path("in.scr") + "' -o '" + path("script-link") + "'", path("in.scr")},
        {"render '" + path("in.scr") + "' -o '" + path("in.scr") + "'", path("in.scr")},
        {"picture '" + picture + "' -o '" + picture + "'", picture},
        {"build - -o '" + path("in.zs") + "' <'" + path("in.zs") + "'", path("in.zs")},
        {"dump '" + path("in.scr") + "' >>'" + path("in.scr") + "'", path("in.scr")},
    };
    for (const same_case& c : CASES) {
        std::string before = read_file(c.input);
        run_result r = script(c.arguments);
        EXPECT_EQ(r.status, 2) << c.arguments;
        EXPECT_NE(r.err.find("itself, which writing would destroy"), std::string::npos) << c.arguments << ": " << r.err;
        EXPECT_EQ(read_file(c.input), before) << c.arguments;
    }
    // A directory is named as one.
    run_result r = script("build '" + path("in.zs") + "' -o '" + dir + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write " + dir + ": it is a directory"), std::string::npos) << r.err;
    r = script("build '" + dir + "'");
    EXPECT_NE(r.err.find(dir + " is a directory, not a file"), std::string::npos) << r.err;
    // A device that takes nothing is written in place, and the reason told
    // (root, who could replace the system's node, is given a node of its own).
    std::string full = "/dev/full";
    if (geteuid() == 0) {
        full = path("full");
        ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0644, makedev(1, 7)), 0);
    }
    r = script("build '" + path("in.zs") + "' -o '" + full + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot write " + full + ": No space left on device"), std::string::npos) << r.err;
    EXPECT_TRUE(S_ISCHR(stat_of(full).st_mode));
}

TEST_F(CliTest, RenderSaysHowItStoppedAndExitsByIt)
{
    write_file(path("menu.zs"), "{clear}Pick {menu 1 2; label 1; exit 1; label 2; exit 7}");
    write_file(path("loop.zs"), "{label 1; at 1 1}Loop{goto 1}");
    for (const char* name : {"menu", "loop"})
        ASSERT_EQ(script(std::string("build '") + path(name) + ".zs' -o '" + path(name) + ".scr'").status, 0);
    write_file(path("keys.txt"), "x\n{0x32}\n"); // a file's line ends are no keys
    struct render_case {
        std::string arguments;
        int status;
        const char* err;
    };
    const render_case CASES[] = {
        {"'" + path("menu.scr") + "' --keys 2", 0, "menu.scr: ended with exit code 7\n"},
        {"'" + path("menu.scr") + "'", 1, "menu.scr: waits for a key at byte 6, every key used\n"},
        {"'" + path("loop.scr") + "'", 3, "stopped by its bound after 20000 jumps"},
        {"'" + path("menu.scr") + "' --keys 2xy", 4, "ended with exit code 7; 2 keys left over\n"},
        {"'" + path("menu.scr") + "' --keys '{0x32}'", 0, "ended with exit code 7"},
        {"'" + path("menu.scr") + "' --keys-file '" + path("keys.txt") + "'", 0, "ended with exit code 7\n"},
        {"- --keys 2 <'" + path("menu.scr") + "'", 0, "-: ended with exit code 7"}, // a script on a pipe
        {"'" + path("menu.scr") + "' --keys '{F13}'", 2, "the keys: 'F13' is not a key"},
        {"'" + path("menu.scr") + "' --keys-file '" + path("none.txt") + "'", 2, "cannot read"},
    };
    for (const render_case& c : CASES) {
        run_result r = script("render " + c.arguments + " -o '" + path("screen.png") + "'");
        EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.arguments << ": " << r.err;
    }
}

TEST_F(CliTest, MessagesShowEveryByteAndStopAtAScreenful)
{
    // A source read as a script is told to be one, whether it builds or not.
    write_file(path("main.zs"), "{clear; fg yellow}Hello, {fg pink}world\n");
    run_result r = script("check '" + path("main.zs") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("main.zs: byte 0: warning: this looks like a source"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("did you mean --source?"), std::string::npos) << r.err;
    // A thousand bad lines: a screenful of errors, and how many more.
    std::string many;
    for (int line = 0; line < 1000; ++line)
        many += "{fg pink}\n";
    write_file(path("many.zs"), many);
    r = script("build '" + path("many.zs") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("many.zs:20:5: error:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("many.zs:21:5: error:"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("many.zs: and 980 more errors\n"), std::string::npos) << r.err;
    // Control bytes of a word, and of a file name, are shown escaped.
    write_file(path("ctl\x1B[2J.zs"), std::string("{fg red\x00}{fg red\x1B[31m\x07}", 22));
    r = script("build '" + path("ctl\x1B[2J.zs") + "'");
    EXPECT_NE(r.err.find("ctl\\x1B[2J.zs:1:5: error: 'red\\x00' is not a text colour"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'red\\x1B[31m\\x07'"), std::string::npos) << r.err;
    for (char c : r.err)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
    // A word of 50 MB is cut.
    write_file(path("long.zs"), "{goto " + std::string(50 << 20, 'w') + "}");
    r = script("build '" + path("long.zs") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_LT(r.err.size(), 400u) << r.err.substr(0, 400);
}

TEST_F(CliTest, OutOfMemoryIsAMessage)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address space limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address space limit";
#endif
#endif
    // Under ever smaller address space limits, render of the largest screen
    // either draws it or says that memory ran out: never a crash.
    write_file(path("s.zs"), "{clear}Hi{exit 1}");
    ASSERT_EQ(script("build '" + path("s.zs") + "' -o '" + path("s.scr") + "'").status, 0);
    bool ran_out = false;
    for (int megabytes = 256; megabytes >= 8 && !ran_out; megabytes -= 4) {
        run_result r = run("ulimit -v " + std::to_string(megabytes * 1024) + "; '" + ZOREK_SCRIPT_BINARY +
                           "' render '" + path("s.scr") + "' --size 255x255 -o '" + path("s.png") + "'");
        if (r.status == 0)
            continue;
        // Below what the program needs to start at all, it cannot say anything.
        if (r.err.find("zorek-script") == std::string::npos)
            break;
        EXPECT_EQ(r.status, 2) << megabytes << " MB: " << r.err;
        EXPECT_NE(r.err.find("out of memory"), std::string::npos) << megabytes << " MB: " << r.err;
        ran_out = true;
    }
    EXPECT_TRUE(ran_out);
}

TEST_F(CliTest, ASignalThatEndsABuildLeavesNoTemporaryFile)
{
    // The source is a FIFO whose writer never ends it: the build waits in
    // the middle of its output until SIGTERM ends it.
    std::string shell = "cd '" + dir + "' || exit 1; mkfifo source; sleep 60 >source & writer=$!; '" +
                        ZOREK_SCRIPT_BINARY + "' build source -o out & pid=$!; " +
                        "n=0; until ls -A | grep -q zorek-script || [ $n -ge 200 ]; do sleep 0.05; n=$((n+1)); done; " +
                        "[ $n -lt 200 ] && echo writing; kill -TERM $pid; wait $pid; echo $?; kill $writer; ls -A";
    run_result r = run(shell);
    EXPECT_EQ(r.out, "writing\n143\nsource\nstderr\nstdin\nstdout\n") << r.err;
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

// The entry on the adapter model: help path, signature test, dispatch.
#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "gif_test_util.h"
#include "picture/lzw.h"
#include "picture/picture.h"
#include "pipe_source.h"
#include "screen/screen.h"
#include "status.h"
#include "temp_dir.h"

namespace {

class EntryTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        path_ = dir + "/file";
        start_screen_model(25, 80);
    }
    void write_file(const std::string& bytes) { make_fixture("file", bytes); }
    // Run the entry with the given arguments; returns the status and puts
    // what went to standard output in *out, and to standard error in *err
    // when err is given.
    static int16_t run(std::vector<std::string> args, std::string* out, std::string* err = nullptr)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int16_t status = run_entry(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        std::string errors = testing::internal::GetCapturedStderr();
        if (err != nullptr)
            *err = errors;
        return status;
    }
    std::string path_;
};

TEST_F(EntryTest, HelpPathGivesMinusOne)
{
    const std::string help = std::string(BANNER_TEXT) + HELP_TEXT;
    std::string out;
    EXPECT_EQ(run({"zorek"}, &out), -1);
    EXPECT_EQ(out, help);
    EXPECT_EQ(run({"zorek", ""}, &out), -1);
    EXPECT_EQ(out, help);
    EXPECT_EQ(run({"zorek", dir + "/missing"}, &out), -1);
    EXPECT_EQ(out, help);
    EXPECT_EQ(run({"zorek", dir}, &out), -1) << "a directory does not open";
    EXPECT_EQ(out, help);
    EXPECT_EQ(run({"zorek", dir + "/*"}, &out), -1) << "no wildcard expansion";
    EXPECT_EQ(out, help);
    EXPECT_EQ(-1 & 0xFF, 255);
}

TEST_F(EntryTest, OpenFailuresNameTheFileAndTheReasonOnStandardError)
{
    const std::string help = std::string(BANNER_TEXT) + HELP_TEXT;
    const std::string hint = "zorek: no file name given; try 'zorek --help'\n";
    struct {
        std::vector<std::string> args;
        std::string err;
    } const CASES[] = {
        {{"zorek"}, hint},
        {{"zorek", ""}, hint},
        {{"zorek", "--"}, hint},
        {{"zorek", dir + "/missing"}, "zorek: " + dir + "/missing: No such file or directory\n"},
        {{"zorek", dir}, "zorek: " + dir + ": Is a directory\n"},
        {{"zorek", "--", dir}, "zorek: " + dir + ": Is a directory\n"},
        {{"zorek", "-h"}, "zorek: -h: No such file or directory\n"},
        {{"zorek", "a\x1b[2Jb\n"}, "zorek: a?[2Jb?: No such file or directory\n"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args.back() : "no argument");
        std::string out, err;
        EXPECT_EQ(run(c.args, &out, &err), STATUS_EOF);
        EXPECT_EQ(out, help) << "standard output is as it was without the diagnostic";
        EXPECT_EQ(err, c.err);
    }
}

TEST_F(EntryTest, OnlyTheWholeFirstArgumentIsAnOption)
{
    struct {
        std::vector<const char*> args;
        int16_t option;
        const char* name; // nullptr: none
    } const CASES[] = {
        {{"zorek"}, OPTION_NONE, nullptr},
        {{"zorek", "--help"}, OPTION_HELP, "--help"},
        {{"zorek", "--version", "x"}, OPTION_VERSION, "--version"},
        {{"zorek", "--he"}, OPTION_NONE, "--he"},
        {{"zorek", "-h"}, OPTION_NONE, "-h"},
        {{"zorek", "--help=x"}, OPTION_NONE, "--help=x"},
        {{"zorek", "./--help"}, OPTION_NONE, "./--help"},
        {{"zorek", "x", "--help"}, OPTION_NONE, "x"},
        {{"zorek", "--", "--help"}, OPTION_NONE, "--help"},
        {{"zorek", "--", "--"}, OPTION_NONE, "--"},
        {{"zorek", "--"}, OPTION_NONE, nullptr},
    };
    for (const auto& c : CASES) {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        argv.push_back(nullptr);
        int argc = static_cast<int>(c.args.size());
        SCOPED_TRACE(argc > 1 ? c.args.back() : "no argument");
        EXPECT_EQ(read_option(argc, argv.data()), c.option);
        const char* name = find_file_name(argc, argv.data());
        EXPECT_EQ(name == nullptr ? "(none)" : std::string(name), c.name == nullptr ? "(none)" : c.name);
    }
}

TEST_F(EntryTest, FilesThatAreNotGif87aArePlayedAsScripts)
{
    const std::string cases[] = {"GIF89a!", "gif87a!", "GIF87b!", "GIF87", "", "mhwan", "MHWANH"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        start_screen_model(25, 80);
        write_file(bytes);
        std::string out;
        EXPECT_EQ(run({"zorek", path_, "ignored"}, &out), 0);
        EXPECT_EQ(out, BANNER_TEXT);
        for (size_t i = 0; i < bytes.size(); ++i)
            EXPECT_EQ(read_text_cell(1, static_cast<int16_t>(1 + i)).glyph, static_cast<uint8_t>(bytes[i]));
    }
}

TEST_F(EntryTest, ScriptResultIsTheStatus)
{
    write_file("\xF5\x1B");
    std::string out;
    EXPECT_EQ(run({"zorek", path_}, &out), 27);
    EXPECT_EQ(run({"zorek", "--", path_}, &out), 27) << "the name after --";
}

TEST_F(EntryTest, RawPictureIsRefused)
{
    write_file("mhwanh\x01\x02");
    set_text_position(5, 5);
    out_text("old");
    push_keys("k", 1);
    std::string out;
    EXPECT_EQ(run({"zorek", path_}, &out), STATUS_OK);
    EXPECT_EQ(out, std::string(BANNER_TEXT) + "\a" + RAW_REFUSED_TEXT);
    EXPECT_EQ(count_waiting_keys(), 0u) << "one key is taken";
    EXPECT_EQ(read_text_cell(5, 5).glyph, ' ') << "the screen is cleared";
}

TEST_F(EntryTest, Gif87aGoesToTheViewerAtByteSix)
{
    // Only the signature: the viewer reads the end of the file from byte 6,
    // which sets mode 19 and ends the decoder at once; a key leaves.
    write_file("GIF87a");
    push_keys("k", 1);
    std::string out;
    EXPECT_EQ(run({"zorek", path_}, &out), STATUS_EOF);
    EXPECT_EQ(out, std::string(BANNER_TEXT) + "\a");
    EXPECT_EQ(get_video_mode(), DEFAULT_MODE);
}

} // namespace

namespace {

// A FIFO that a thread fills with bytes once a reader has opened it.  A
// second open for reading would wait for a writer for ever: after a while
// the thread opens it once more so that the test ends, and tells.
struct fifo_source {
    fifo_source(const std::string& path, const std::string& bytes) : path_(path)
    {
        EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
        writer_ = std::thread([this, bytes] {
            int fd = open(path_.c_str(), O_WRONLY);
            if (fd >= 0) {
                EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
                close(fd);
            }
            for (int waited = 0; !done_ && waited < 10000; waited += 10)
                usleep(10000);
            while (!done_) {
                int again = open(path_.c_str(), O_WRONLY | O_NONBLOCK);
                if (again >= 0) {
                    opened_twice_ = true;
                    close(again);
                    break;
                }
                usleep(10000);
            }
        });
    }
    // Call once the entry has returned; true if it opened the FIFO twice.
    bool finish()
    {
        done_ = true;
        writer_.join();
        unlink(path_.c_str());
        return opened_twice_;
    }
    std::string path_;
    std::atomic<bool> done_{false};
    std::atomic<bool> opened_twice_{false};
    std::thread writer_;
};

// A pty in raw mode whose master a thread writes bytes into: the slave is a
// character device that gives them, and never its end.  Should a reader
// wait on it for ever, the thread hangs the pty up after a while (the
// reader then reads its end), so that the test ends.
struct pty_source {
    explicit pty_source(const std::string& bytes)
    {
        char name[256];
        EXPECT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
        slave_name = name;
        struct termios modes;
        tcgetattr(slave_, &modes);
        cfmakeraw(&modes); // no echo, no line editing: every byte as it is
        tcsetattr(slave_, TCSANOW, &modes);
        writer_ = std::thread([this, bytes] {
            EXPECT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            for (int waited = 0; !done_ && waited < 10000; waited += 10)
                usleep(10000);
            close(master_);
        });
    }
    ~pty_source()
    {
        done_ = true;
        writer_.join();
        close(slave_);
    }
    std::string slave_name;
    int master_ = -1, slave_ = -1;
    std::atomic<bool> done_{false};
    std::thread writer_;
};

// The outcome of one run of the entry: status, what it wrote, the first
// rows of the screen and the keys left.
struct entry_outcome {
    int16_t status;
    std::string out;
    std::string rows;
    size_t keys_left;
};

bool operator==(const entry_outcome& a, const entry_outcome& b)
{
    return a.status == b.status && a.out == b.out && a.rows == b.rows && a.keys_left == b.keys_left;
}

std::ostream& operator<<(std::ostream& out, const entry_outcome& o)
{
    return out << "status " << o.status << ", out [" << o.out << "], rows [" << o.rows << "], keys left "
               << o.keys_left;
}

class NotRegularFileTest : public EntryTest {
protected:
    // Run the entry on name with keys on a fresh screen.
    entry_outcome run_on(const std::string& name, const std::string& keys)
    {
        start_screen_model(25, 80);
        push_keys(keys.data(), keys.size());
        entry_outcome o;
        o.status = run({"zorek", name}, &o.out);
        for (int16_t r = 1; r <= 3; ++r) {
            for (int16_t c = 1; c <= 80; ++c)
                o.rows.push_back(static_cast<char>(read_text_cell(r, c).glyph));
            o.rows = o.rows.substr(0, o.rows.find_last_not_of(' ') + 1) + "|";
        }
        o.keys_left = count_waiting_keys();
        return o;
    }
};

// Scripts that end with an exit, so that a device that never ends can give
// them too.  Each is played from a regular file and from each kind of file
// that is read once; the runs must agree.
struct source_case {
    const char* name;
    std::string script;
    std::string keys;
    int16_t status;
    std::string row1; // the first row afterwards
};

#define EXIT "\xF5"
#define LABEL "\xF6"
#define MENU "\xF7"
#define GOTO "\xF8"

const source_case SOURCE_CASES[] = {
    {"no jump", "hello from pipe" EXIT "\x07", "", 7, "hello from pipe"},
    {"jumps after and before, a menu",
     "a" GOTO "F"
     "skipped" LABEL "B"
     "b" MENU "12" LABEL "F"
     "f" GOTO "B" LABEL "1"
     "1" EXIT "\x0B" LABEL "2"
     "2" EXIT "\x16",
     "x2",
     22,
     "afb2"},
    // A label at byte 1 sought from past byte 4,096: the first bytes are kept.
    {"5,000 bytes, a jump back to the start",
     LABEL "Sx"
           "START" +
         std::string(4990, '\0') + "END" MENU "12" LABEL "1" GOTO "S" LABEL "2" EXIT "\x09",
     "12",
     9,
     "STARTENDxSTARTEND"},
};

TEST_F(NotRegularFileTest, ScriptsFromAPipeAFifoAndADevicePlayAsFromAFile)
{
    for (const source_case& c : SOURCE_CASES) {
        SCOPED_TRACE(c.name);
        write_file(c.script);
        entry_outcome from_file = run_on(path_, c.keys);
        EXPECT_EQ(from_file.status, c.status);
        EXPECT_EQ(from_file.rows.substr(0, from_file.rows.find('|')), c.row1);
        {
            SCOPED_TRACE("process substitution: /dev/fd/N of a pipe");
            pipe_source source(c.script);
            EXPECT_EQ(run_on("/dev/fd/" + std::to_string(source.read_fd), c.keys), from_file);
            close(source.read_fd);
        }
        {
            SCOPED_TRACE("a FIFO");
            fifo_source source(dir + "/fifo", c.script);
            EXPECT_EQ(run_on(dir + "/fifo", c.keys), from_file);
            EXPECT_FALSE(source.finish()) << "the FIFO was opened a second time";
        }
        {
            SCOPED_TRACE("a terminal: a character device");
            pty_source source(c.script);
            EXPECT_EQ(run_on(source.slave_name, c.keys), from_file);
        }
    }
}

TEST_F(NotRegularFileTest, AnEmptyDeviceIsAnEmptyScript)
{
    entry_outcome o = run_on("/dev/null", "");
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, BANNER_TEXT);
    EXPECT_EQ(o.rows, "|||");
}

TEST_F(NotRegularFileTest, PicturesFromAPipeAreReadFromByteSix)
{
    {
        SCOPED_TRACE("a GIF87a picture larger than a stdio buffer");
        gif_picture picture;
        picture.width = 100;
        picture.height = 100;
        fill_random_pixels(&picture, 256, 7);
        std::vector<uint8_t> gif = encode_gif87a(picture);
        ASSERT_GT(gif.size(), 8192u);
        static std::vector<uint8_t> s_rows;
        s_rows.clear();
        row_sink saved = g_row_sink;
        g_row_sink = [](const uint8_t* pixels, int16_t count) -> int16_t {
            s_rows.insert(s_rows.end(), pixels, pixels + count);
            return STATUS_OK;
        };
        pipe_source source(std::string(gif.begin(), gif.end()));
        entry_outcome o = run_on("/dev/fd/" + std::to_string(source.read_fd), "k");
        g_row_sink = saved;
        close(source.read_fd);
        EXPECT_EQ(o.status, STATUS_OK);
        EXPECT_EQ(o.out, std::string(BANNER_TEXT) + "\a");
        EXPECT_TRUE(s_rows == picture.pixels) << "the rows differ from the picture's";
    }
    {
        SCOPED_TRACE("a RAW picture");
        pipe_source source("mhwanh\x01\x02");
        entry_outcome o = run_on("/dev/fd/" + std::to_string(source.read_fd), "k");
        close(source.read_fd);
        EXPECT_EQ(o.status, STATUS_OK);
        EXPECT_EQ(o.out, std::string(BANNER_TEXT) + "\a" + RAW_REFUSED_TEXT);
        EXPECT_EQ(o.keys_left, 0u);
    }
}

} // namespace

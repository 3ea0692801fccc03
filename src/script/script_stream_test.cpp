// The script stream's reading rules, read through each of its ways in.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "pipe_source.h"
#include "script/script_stream.h"

namespace {

script_stream g_stream; // 64 KiB: not on the test's stack

// A temp file holding bytes; removed by the destructor.
struct temp_script {
    explicit temp_script(const std::string& bytes)
    {
        char name[] = "/tmp/zorek-stream-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        close(fd);
        path = name;
    }
    ~temp_script() { std::remove(path.c_str()); }
    std::string path;
};

TEST(ScriptStream, TheEndIsStickyThroughEveryWayOfReading)
{
    // The first 0x1A and the end of the file, each with bytes still in the
    // buffer or none.
    const std::string cases[] = {std::string("a\x1A") + "bcdefghijklmnopqrstuvwxyz", "a"};
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        temp_script file(bytes);
        ASSERT_TRUE(open_script_stream(&g_stream, file.path.c_str()));
        EXPECT_EQ(read_script_byte(&g_stream), 'a');
        EXPECT_EQ(read_script_byte(&g_stream), SCRIPT_EOF);
        size_t count = 99;
        peek_script_bytes(&g_stream, &count);
        EXPECT_EQ(count, 0u) << "the peek shows bytes after the end";
        EXPECT_EQ(read_script_byte(&g_stream), SCRIPT_EOF);
        EXPECT_EQ(read_script_byte_slowly(&g_stream), SCRIPT_EOF);
        put_back_script_byte(&g_stream, 'x');
        EXPECT_EQ(read_script_byte(&g_stream), 'x') << "a byte put back is read once";
        EXPECT_EQ(read_script_byte(&g_stream), SCRIPT_EOF);
        close_script_stream(&g_stream);
    }
}

} // namespace

namespace {

// Every byte the stream reads until its end, as the reading rules give them.
std::string read_to_end(script_stream* s)
{
    std::string out;
    for (int b = read_script_byte(s); b != SCRIPT_EOF; b = read_script_byte(s))
        out.push_back(static_cast<char>(b));
    return out;
}

// Bytes 0..255 over and over, without CR and 0x1A, so that they read as they
// stand; count bytes.
std::string plain_bytes(size_t count)
{
    std::string bytes;
    for (size_t i = 0; bytes.size() < count; ++i)
        if (i % 256 != 0x0D && i % 256 != 0x1A)
            bytes.push_back(static_cast<char>(i % 256));
    return bytes;
}

// The environment variable set for one test, as it was afterwards.
struct scoped_env {
    scoped_env(const char* name, const char* value) : name_(name)
    {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_)
            old_ = old;
        setenv(name, value, 1);
    }
    ~scoped_env()
    {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    bool had_;
    std::string old_;
};

TEST(ScriptStream, AFileReadOnceRewindsToItsFirstByteAndReadsOnBeyondWhatWasKept)
{
    // Three and a half buffers; a rewind at each kind of place: within the
    // head, within what the spool holds, and where the spool ends and the
    // pipe goes on.
    const std::string bytes = plain_bytes(3 * SCRIPT_BUFFER_SIZE + SCRIPT_BUFFER_SIZE / 2);
    const size_t rewind_after[] = {0, 3, 6, 1000, SCRIPT_BUFFER_SIZE + 6, 2 * SCRIPT_BUFFER_SIZE + 6, bytes.size()};
    for (size_t at : rewind_after) {
        SCOPED_TRACE(at);
        pipe_source source(bytes.substr(6));
        open_script_descriptor(&g_stream, source.read_fd, reinterpret_cast<const uint8_t*>(bytes.data()), 6);
        std::string first;
        while (first.size() < at)
            first.push_back(static_cast<char>(read_script_byte(&g_stream)));
        EXPECT_EQ(first, bytes.substr(0, at));
        ASSERT_TRUE(rewind_script_stream(&g_stream));
        EXPECT_EQ(read_to_end(&g_stream), bytes);
        ASSERT_TRUE(rewind_script_stream(&g_stream));
        EXPECT_EQ(read_to_end(&g_stream), bytes) << "again from the spool alone";
        struct stat info;
        ASSERT_EQ(fstat(g_stream.spool_fd, &info), 0);
        EXPECT_EQ(info.st_nlink, 0u) << "the spool has a name on the disk";
        close_script_stream(&g_stream);
    }
}

TEST(ScriptStream, ARegularFileRewindsThroughItsDescriptorWhateverIsRenamedOverIt)
{
    // Rewinds within the first buffer, in a later one, and after the 0x1A
    // that ended the stream; no spool is made.
    const std::string text = plain_bytes(2 * SCRIPT_BUFFER_SIZE + 100);
    const size_t rewind_after[] = {0, 5, SCRIPT_BUFFER_SIZE + 3, text.size() + 1};
    for (size_t at : rewind_after) {
        SCOPED_TRACE(at);
        temp_script file(text + "\x1A" + "after");
        ASSERT_TRUE(open_script_stream(&g_stream, file.path.c_str()));
        EXPECT_EQ(g_stream.spool_fd, -1);
        std::string first;
        while (first.size() < at && read_script_byte(&g_stream) != SCRIPT_EOF)
            first.push_back('.');
        temp_script other("other");
        ASSERT_EQ(std::rename(other.path.c_str(), file.path.c_str()), 0);
        ASSERT_TRUE(rewind_script_stream(&g_stream));
        EXPECT_EQ(read_to_end(&g_stream), text);
        close_script_stream(&g_stream);
    }
}

TEST(ScriptStream, ReadingRulesHoldWhereTheHeadEndsAndAfterARewind)
{
    struct rules_case {
        std::string head, rest, read;
    } const cases[] = {
        {"ab\r", "\ncd", "ab\ncd"}, // CR LF across the head's end: one LF
        {"ab\r", "cd", "ab\rcd"},   // a lone CR at the head's end
        {"ab\r", "", "ab\r"},       // CR as the last byte
        {"a\x1A", "bc", "a"},       // Ctrl-Z in the head
        {"abc",
         "d\x1A"
         "ef",
         "abcd"},     // Ctrl-Z beyond it
        {"", "", ""}, // an empty pipe
    };
    for (const rules_case& c : cases) {
        SCOPED_TRACE(c.head + "|" + c.rest);
        pipe_source source(c.rest);
        open_script_descriptor(
            &g_stream, source.read_fd, reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(read_to_end(&g_stream), c.read);
        ASSERT_TRUE(rewind_script_stream(&g_stream));
        EXPECT_EQ(read_to_end(&g_stream), c.read);
        close_script_stream(&g_stream);
    }
}

TEST(ScriptStream, WithoutItsSpoolAFileReadOnceIsReadWholeButDoesNotRewind)
{
    const std::string bytes = plain_bytes(2 * SCRIPT_BUFFER_SIZE + 100);
    {
        SCOPED_TRACE("no temporary file can be made");
        scoped_env tmpdir("TMPDIR", "/nonexistent-zorek-dir");
        pipe_source source(bytes);
        open_script_descriptor(&g_stream, source.read_fd, nullptr, 0);
        EXPECT_EQ(g_stream.spool_fd, -1);
        EXPECT_EQ(read_to_end(&g_stream), bytes);
        EXPECT_FALSE(rewind_script_stream(&g_stream));
        close_script_stream(&g_stream);
    }
    {
        SCOPED_TRACE("the temporary file cannot be written past a size");
        // The file size limit stands for a full disk: the writes past it fail.
        struct rlimit old_limit;
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
        struct rlimit limit = old_limit;
        limit.rlim_cur = SCRIPT_BUFFER_SIZE + 10;
        void (*old_handler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
        pipe_source source(bytes);
        open_script_descriptor(&g_stream, source.read_fd, nullptr, 0);
        std::string read = read_to_end(&g_stream);
        bool rewound = rewind_script_stream(&g_stream);
        setrlimit(RLIMIT_FSIZE, &old_limit);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_EQ(read, bytes);
        EXPECT_FALSE(rewound);
        close_script_stream(&g_stream);
    }
}

} // namespace

namespace {

constexpr uint64_t MIB = uint64_t{1} << 20;

// The reserve left free is the smaller of a twentieth of the filesystem and
// 64 MiB: a small tmpfs keeps a small script, a large disk keeps 64 MiB free.
TEST(ScriptStream, TheSpoolKeepsTheSmallerReserve)
{
    struct {
        const char* name;
        uint64_t total, free, count;
        bool kept;
    } const rows[] = {
        {"a 20-byte script on an 8 MiB tmpfs", 8 * MIB, 7 * MIB, 20, true},
        {"64 KiB on an 8 MiB tmpfs with 500 KiB free", 8 * MIB, 500 * 1024, 64 * 1024, true},
        {"past a twentieth of 8 MiB", 8 * MIB, 400 * 1024, 20, false},
        {"64 KiB on a 1 TiB disk with 1 GiB free", 1024 * 1024 * MIB, 1024 * MIB, 64 * 1024, true},
        {"exactly 64 MiB left on a 2 GiB disk", 2048 * MIB, 64 * MIB + 100, 100, true},
        {"a byte less", 2048 * MIB, 64 * MIB + 100, 101, false},
        {"more than is free", 8 * MIB, 10, 20, false},
    };
    for (const auto& r : rows)
        EXPECT_EQ(spool_keeps_reserve(r.total, r.free, r.count), r.kept) << r.name;
}

// A spool that would pass its bound is given up, the stream read whole all
// the same; up to the bound it is kept.
TEST(ScriptStream, TheSpoolStopsAtItsBound)
{
    struct {
        uint64_t max;
        size_t size;
        bool rewinds;
    } const rows[] = {
        {100, 100, true},
        {100, 101, false},
        {SCRIPT_BUFFER_SIZE + 10, 3 * SCRIPT_BUFFER_SIZE, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.size) + " bytes, at most " + std::to_string(r.max) + " kept");
        const std::string bytes = plain_bytes(r.size);
        pipe_source source(bytes);
        open_script_descriptor(&g_stream, source.read_fd, nullptr, 0);
        g_stream.spool_max = r.max;
        EXPECT_EQ(read_to_end(&g_stream), bytes);
        EXPECT_EQ(rewind_script_stream(&g_stream), r.rewinds);
        EXPECT_EQ(g_stream.keep_error, r.rewinds ? 0 : SCRIPT_KEEP_TOO_LARGE);
        close_script_stream(&g_stream);
    }
}

} // namespace

// The script stream's reading rules, read through each of its ways in.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "script_stream.h"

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

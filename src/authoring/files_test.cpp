// Files in and out: an output given up leaves what stood there, an output
// written in place is kept whole until it is finished, and an input that
// cannot be read again is kept so that it can.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "authoring/authoring.h"
#include "temp_dir.h"

namespace {

using FilesTest = TempDirTest;

std::string read_all(const std::string& path)
{
    std::string bytes, error;
    EXPECT_EQ(read_whole_file(path.c_str(), 1 << 26, &bytes, &error), AUTHORING_OK) << error;
    return bytes;
}

// The names in the directory, but the test's own.
size_t count_entries(const std::string& dir)
{
    size_t count = 0;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d))
        count += e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)) ? 0 : 1;
    closedir(d);
    return count;
}

TEST_F(FilesTest, AnOutputGivenUpLeavesWhatStoodThere)
{
    // A file replaced, and a file with a second name written in place: past
    // the bytes kept in memory, so that both ways have written part of the
    // output when it is given up.
    const std::string big(3 << 20, 'n');
    std::string replaced = make_fixture("replaced", "old");
    std::string linked = make_fixture("linked", "old");
    ASSERT_EQ(link(linked.c_str(), (dir + "/second name").c_str()), 0);
    for (const std::string& name : {replaced, linked}) {
        output_file out;
        std::string error;
        ASSERT_EQ(open_output(name.c_str(), &out, &error), AUTHORING_OK) << error;
        ASSERT_EQ(write_output(&out, big.data(), big.size(), &error), AUTHORING_OK) << error;
        abandon_output(&out);
        EXPECT_EQ(read_all(name), "old") << name;
    }
    EXPECT_EQ(count_entries(dir), 3u); // no temporary file left
    // Finished, both hold every byte; the second name shares them.
    for (const std::string& name : {replaced, linked}) {
        output_file out;
        std::string error;
        ASSERT_EQ(open_output(name.c_str(), &out, &error), AUTHORING_OK) << error;
        for (size_t at = 0; at < big.size(); at += 100000)
            ASSERT_EQ(write_output(&out, big.data() + at, std::min<size_t>(100000, big.size() - at), &error),
                      AUTHORING_OK);
        ASSERT_EQ(finish_output(&out, &error), AUTHORING_OK) << error;
        EXPECT_EQ(read_all(name), big) << name;
    }
    EXPECT_EQ(read_all(dir + "/second name"), big);
    // A shorter output cuts a file written in place to its own size.
    std::string error;
    ASSERT_EQ(write_whole_file(linked.c_str(), "short", &error), AUTHORING_OK) << error;
    EXPECT_EQ(read_all(dir + "/second name"), "short");
    EXPECT_EQ(count_entries(dir), 3u);
}

TEST_F(FilesTest, AnInputReadOnceIsKeptToBeReadAgain)
{
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const std::string bytes(200000, 'p');
    std::thread writer([&] {
        ssize_t n = write(pipe_fds[1], bytes.data(), bytes.size());
        (void)n;
        close(pipe_fds[1]);
    });
    int fd = -1;
    std::string error;
    ASSERT_EQ(open_input(("/dev/fd/" + std::to_string(pipe_fds[0])).c_str(), true, &fd, &error), AUTHORING_OK) << error;
    writer.join();
    close(pipe_fds[0]);
    input_source in;
    in.fd = fd;
    std::string again(bytes.size(), '\0');
    EXPECT_EQ(read_source_at(&in, 0, &again[0], again.size()), bytes.size());
    EXPECT_EQ(again, bytes);
    close(fd);
    EXPECT_EQ(open_input(dir.c_str(), false, &fd, &error), AUTHORING_IO_ERROR);
    EXPECT_EQ(error, dir + " is a directory, not a file");
}

} // namespace

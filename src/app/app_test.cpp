// The entry on the adapter model: help path, signature test, dispatch.
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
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
    // what went to standard output in *out.
    static int16_t run(std::vector<std::string> args, std::string* out)
    {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStdout();
        int16_t status = run_entry(static_cast<int>(args.size()), argv.data());
        std::fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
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
}

TEST_F(EntryTest, RawPictureIsRefused)
{
    write_file("mhwanh\x01\x02");
    set_text_position(5, 5);
    out_text("old");
    push_test_keys("k", 1);
    std::string out;
    EXPECT_EQ(run({"zorek", path_}, &out), STATUS_OK);
    EXPECT_EQ(out, std::string(BANNER_TEXT) + "\a" + RAW_REFUSED_TEXT);
    EXPECT_EQ(count_test_keys(), 0u) << "one key is taken";
    EXPECT_EQ(read_text_cell(5, 5).glyph, ' ') << "the screen is cleared";
}

TEST_F(EntryTest, Gif87aGoesToTheViewerAtByteSix)
{
    // Only the signature: the viewer reads the end of the file from byte 6,
    // which sets mode 19 and ends the decoder at once; a key leaves.
    write_file("GIF87a");
    push_test_keys("k", 1);
    std::string out;
    EXPECT_EQ(run({"zorek", path_}, &out), STATUS_EOF);
    EXPECT_EQ(out, std::string(BANNER_TEXT) + "\a");
    EXPECT_EQ(get_video_mode(), DEFAULT_MODE);
}

} // namespace

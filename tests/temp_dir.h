// The temporary-directory fixture of the tests that write files: a fresh
// private directory under TMPDIR (or /tmp) for each test, removed with all
// it holds when the test ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/zorek-test-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        ASSERT_NE(mkdtemp(name.data()), nullptr) << "cannot make a temp directory under " << pattern;
        dir = name.data();
    }

    void TearDown() override
    {
        if (!dir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        }
    }

    // Write bytes into the file name in the directory; returns its path.
    std::string make_fixture(const std::string& name, const std::string& bytes)
    {
        std::string path = dir + "/" + name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
        EXPECT_TRUE(static_cast<bool>(out)) << "cannot write " << path;
        return path;
    }

    std::string dir; // the directory's path, no slash at its end
};

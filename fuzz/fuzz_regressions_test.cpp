// Every kept fuzz input, seeds and regressions, replayed through its target
// as one test each: a target abort()s on a failed check, and the sanitizers
// of a sanitizer build report what it does wrong.
#include <dirent.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuzz_targets.h"

namespace {

struct fuzz_target {
    const char* name; // the directory name under seeds/ and regressions/
    int (*run)(const uint8_t* data, size_t size);
};

const fuzz_target TARGETS[] = {
    {"picture", fuzz_picture},
    {"script", fuzz_script},
    {"keys", fuzz_keys},
    {"text", fuzz_text},
    {"source", fuzz_source},
    {"presenter", fuzz_presenter},
    {"image", fuzz_image},
};

struct replay_case {
    const fuzz_target* target;
    std::string kind; // "seeds", "regressions", or "empty" for the empty input
    std::string file; // name in the directory; empty for the empty input
};

// Shown by gtest and in the test list: target/kind/file.
void PrintTo(const replay_case& c, std::ostream* out)
{
    *out << c.target->name << "/" << c.kind;
    if (!c.file.empty())
        *out << "/" << c.file;
}

// The files of one directory, sorted; none when it does not exist.
std::vector<std::string> list_files(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr)
        return names;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name[0] != '.' && name != "README.md")
            names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// One case for the empty input of each target and one per kept file.
std::vector<replay_case> find_cases()
{
    std::vector<replay_case> cases;
    for (const fuzz_target& target : TARGETS) {
        cases.push_back(replay_case{&target, "empty", ""});
        for (const char* kind : {"seeds", "regressions"}) {
            std::string directory = std::string(ZOREK_FUZZ_DIR) + "/" + kind + "/" + target.name;
            for (const std::string& file : list_files(directory))
                cases.push_back(replay_case{&target, kind, file});
        }
    }
    return cases;
}

// The case's test name: target, kind and file, in letters, digits and '_'.
std::string name_case(const testing::TestParamInfo<replay_case>& info)
{
    std::string name = std::string(info.param.target->name) + "_" + info.param.kind;
    if (!info.param.file.empty())
        name += "_" + info.param.file;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

class Replay : public testing::TestWithParam<replay_case> {};

TEST_P(Replay, RunsClean)
{
    const replay_case& c = GetParam();
    std::vector<char> bytes;
    if (!c.file.empty()) {
        std::string path = std::string(ZOREK_FUZZ_DIR) + "/" + c.kind + "/" + c.target->name + "/" + c.file;
        std::ifstream in(path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_EQ(0, c.target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

INSTANTIATE_TEST_SUITE_P(Fuzz, Replay, testing::ValuesIn(find_cases()), name_case);

} // namespace

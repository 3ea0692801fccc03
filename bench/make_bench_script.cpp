// make_bench_script MIB FILE: write a coloured script of at least MIB MiB
// for the pty benchmarks, the same bytes on every run.  Lines of 60 to 100
// characters end in CR LF; the text colour changes every 30 to 60 bytes (45
// on average) to another of the 16 colours (0xFE c, c 1..16), and one change
// in eight changes the background too (0xFD c, c 1..8), to another of the 8.
// The text is words of letters, digits and punctuation with, now and then, a
// box-drawing or accented character of code page 437.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

constexpr int COLOR_GAP_MIN = 30; // bytes between two colour changes, 30..60
constexpr int COLOR_GAP_SPAN = 31;
constexpr int BACKGROUND_EVERY = 8; // one colour change in 8 changes the background

// One byte of text, 0x20..0xFF but never a command byte (0xF5..0xFE).
uint8_t text_byte(std::mt19937& random)
{
    static const char LETTERS[] = "etaoinshrdlucmfwypvbgkqjxzETAOINSHRDLU0123456789.,;:!?'-()";
    uint32_t r = random() % 100;
    if (r < 16)
        return ' ';
    if (r < 19)
        return uint8_t(0xB0 + random() % 0x30); // box drawing and blocks
    if (r < 20)
        return uint8_t(0x80 + random() % 0x28); // accented letters
    return uint8_t(LETTERS[random() % (sizeof LETTERS - 1)]);
}

// A number 1..count other than current (1..count).
int other_than(std::mt19937& random, int current, int count)
{
    int next = 1 + int(random() % uint32_t(count - 1));
    return next >= current ? next + 1 : next;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3 || atoi(argv[1]) < 1 || atoi(argv[1]) > 4096) {
        fprintf(stderr, "usage: make_bench_script MIB FILE   (MIB 1..4096)\n");
        return 2;
    }
    size_t size = size_t(atoi(argv[1])) << 20;
    std::mt19937 random(45);
    std::vector<uint8_t> script;
    script.reserve(size + 256);
    int text = 8, back = 1; // the operands in force: light grey on black
    int changes = 0;
    int to_change = COLOR_GAP_MIN + int(random() % COLOR_GAP_SPAN);
    while (script.size() < size) {
        int length = 60 + int(random() % 41);
        for (int i = 0; i < length; ++i) {
            if (--to_change == 0) {
                text = other_than(random, text, 16);
                script.push_back(0xFE);
                script.push_back(uint8_t(text));
                if (++changes % BACKGROUND_EVERY == 0) {
                    back = other_than(random, back, 8);
                    script.push_back(0xFD);
                    script.push_back(uint8_t(back));
                }
                to_change = COLOR_GAP_MIN + int(random() % COLOR_GAP_SPAN);
            }
            script.push_back(text_byte(random));
        }
        script.push_back('\r');
        script.push_back('\n');
    }
    FILE* out = fopen(argv[2], "wb");
    if (out == nullptr || fwrite(script.data(), 1, script.size(), out) != script.size() || fclose(out) != 0) {
        perror("make_bench_script");
        return 1;
    }
    return 0;
}

// Fuzz target: the source form of scripts.
//
// The input is taken two ways.  As a source, build must never crash, and
// what it builds must dump to a source that builds back to it, with a dump
// that is stable.  As a script, dump then build must give back its bytes.
#include <string>
#include <vector>

#include "authoring/authoring.h"
#include "fuzz_targets.h"

namespace {

constexpr const char* TARGET = "fuzz_source";

// dump then build gives back bytes, and the dump of that is the same source.
void check_round_trip(const std::string& bytes)
{
    std::string source = dump_script(bytes);
    std::string built;
    message_list errors;
    if (build_source(source, &built, nullptr, &errors) != AUTHORING_OK)
        fail_fuzz_check(TARGET, "a dump does not build");
    if (built != bytes)
        fail_fuzz_check(TARGET, "a dump builds other bytes");
    if (dump_script(built) != source)
        fail_fuzz_check(TARGET, "the dump of a built dump differs");
}

} // namespace

int fuzz_source(const uint8_t* data, size_t size)
{
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string bytes;
    std::vector<source_place> places;
    message_list errors;
    int status = build_source(input, &bytes, &places, &errors);
    if (status == AUTHORING_OK) {
        if (errors.count != 0 || places.size() != bytes.size())
            fail_fuzz_check(TARGET, "a build that succeeded reported errors or lost places");
        check_round_trip(bytes);
    } else if (errors.shown.empty() || !bytes.empty()) {
        fail_fuzz_check(TARGET, "a failed build gave no error, or bytes");
    }
    for (const authoring_message& e : errors.shown)
        if (e.place.line < 1 || e.place.column < 1)
            fail_fuzz_check(TARGET, "an error without its place");
    check_round_trip(input);
    return 0;
}

// What every fuzz target shares.
#include <cstdio>
#include <cstdlib>

#include "fuzz_targets.h"

// Report a failed check and abort: libFuzzer then keeps the input.
void fail_fuzz_check(const char* target, const char* what)
{
    std::fprintf(stderr, "%s: check failed: %s\n", target, what);
    std::abort();
}

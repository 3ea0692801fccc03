// The libFuzzer entry of one target: compiled once per fuzzer binary with
// -DFUZZ_TARGET=fuzz_NAME.
#include "fuzz_targets.h"

#ifndef FUZZ_TARGET
#error "FUZZ_TARGET names the target function, e.g. -DFUZZ_TARGET=fuzz_picture"
#endif

// Called by libFuzzer once per input; the target abort()s on a failed check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return FUZZ_TARGET(data, size);
}

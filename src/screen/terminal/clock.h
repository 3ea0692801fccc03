// The monotonic clock, in milliseconds: the key decoder's waits, the
// deadlines of queries and the frame clock all count on it.
#pragma once

#include <ctime>

// Milliseconds of the monotonic clock, which never goes back.
inline long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

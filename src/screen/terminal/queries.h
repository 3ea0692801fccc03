// Queries sent to the terminal, and its replies read back.
#pragma once

#include <string>

// Send queries, the primary device attributes request (CSI c) last, and read
// what the terminal sends until its reply to that request (CSI ? ... c) or
// until timeout_ms have passed.  Returns every byte read, in order: the
// replies and any keys typed meanwhile, for the caller to hand on.  Empty
// without a terminal, and for a writer, which has none to answer.
std::string query_terminal(const std::string& queries, int timeout_ms);

#include "core/base/LM_Assert.h"

#include <cstdio>
#include <cstdlib>

void LMAssertFailed(const char* Message, const char* Cond, const char* File, int Line) {
    // Straight to standard error: the sink and the log may be what is broken.
    std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", File, Line, Message, Cond);
    std::fflush(stderr);
    std::abort();
}

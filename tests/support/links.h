#pragma once

#include <gtest/gtest.h>

// Wine makes no reparse points (a symbolic link or junction cannot be created there), so a test whose cases
// need one is skipped in the Windows build, never passed; its link refusal runs with real links on Linux.
#if defined(_WIN32)
#define KD_SKIP_WITHOUT_LINKS() \
    GTEST_SKIP() << "needs symbolic links, which cannot be made under Wine"
#else
#define KD_SKIP_WITHOUT_LINKS() static_cast<void>(0)
#endif

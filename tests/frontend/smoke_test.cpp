/*
 * Starts both programs without arguments; any exit code except -1 passes, even an error.
 */
#include <gtest/gtest.h>

#include "test_support.h"

TEST(Smoke, ProgramsRun) {
    auto r = testsupport::Run("'" + testsupport::Tessaro25() + "'");
    EXPECT_NE(r.exitCode, -1);
    auto s = testsupport::Run("'" + testsupport::Tessaro25sp() + "'");
    EXPECT_NE(s.exitCode, -1);
}

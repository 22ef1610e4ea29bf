// Runs some of this test program's own tests in a child process: a fresh
// process, with nothing loaded yet and its environment as the caller sets it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/support/child_process.h"

namespace halyard::test {

// Runs the one disabled test that `filter` names in a child process and
// expects it to pass.
inline void expectChildTestPasses(const std::string& filter, const ChildProcess::Options& options) {
    ChildProcess child({"/proc/self/exe", "--gtest_also_run_disabled_tests", "--gtest_filter=" + filter}, options);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait(std::chrono::seconds(60)));
    EXPECT_EQ(child.termSignal(), 0) << child.out() << child.err();
    EXPECT_EQ(child.exitCode(), 0) << child.out() << child.err();
    EXPECT_THAT(child.out(), testing::HasSubstr("[  PASSED  ] 1 test"));
}

}  // namespace halyard::test

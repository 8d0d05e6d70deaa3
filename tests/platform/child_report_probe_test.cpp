// A probe for scripts/tsan.sh: a race in a child process whose error output
// nobody reads (as a first instance's) must still be reported and counted.
// Disabled: the child races on purpose; the script runs it and expects the
// report, which names the child's race_on_purpose.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/process.hpp"
#include "support/support.hpp"

namespace velko {
namespace {

using namespace std::chrono_literals;

TEST(ChildReportProbe, DISABLED_ARaceInAChildWhoseErrorOutputIsDiscardedIsReported) {
  auto cmd = test::child_command({"race"});
  cmd.err = platform::Stdio::Null;
  auto child = platform::Child::spawn(cmd);
  ASSERT_TRUE(child) << child.error();
  // The sanitizer's exit code is the script's to judge, from the report.
  const auto status = child->wait_until(std::chrono::steady_clock::now() + 120s);
  ASSERT_TRUE(status) << "the child did not end";
  EXPECT_TRUE(status->exited);
}

}  // namespace
}  // namespace velko

// Reading the head of a small file through one handle: what a failure reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/folders.hpp"
#include "support/support.hpp"

#if defined(__linux__) && defined(__x86_64__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#endif

namespace velko::platform {
namespace {

namespace fs = std::filesystem;

TEST(ReadFilePrefix, AFolderIsRefusedAsNotAFile) {
  test::TempDir d;
  std::string out;
  const auto failure = read_file_prefix(d.path(), 16, out);
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->at_open);
  EXPECT_FALSE(error_is_not_found(failure->code));
  EXPECT_TRUE(out.empty());
}

#if defined(__linux__) && defined(__x86_64__)
// Makes every stat call of the calling thread fail with `err`; a filter holds
// for the thread that installs it only. False when the system refuses filters.
bool fail_stat_calls_on_this_thread(int err) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fstat, 3, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_newfstatat, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_statx, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(err) & SECCOMP_RET_DATA)),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The file opens, but the look at what it is fails: the failure carries that
// error, not the one of a file that is not regular.
TEST(ReadFilePrefix, AFailingLookAtTheOpenedFileReportsItsOwnError) {
  test::TempDir d;
  const fs::path file = d.path() / "state";
  test::write_file(file, "0123456789");
  bool filtered = false;
  std::optional<ReadFailure> failure;
  std::string out;
  std::thread([&] {
    filtered = fail_stat_calls_on_this_thread(EIO);
    if (filtered) failure = read_file_prefix(file, 16, out);
  }).join();
  if (!filtered) GTEST_SKIP() << "the system refuses seccomp filters";
  ASSERT_TRUE(failure);
  EXPECT_TRUE(failure->at_open);
  EXPECT_EQ(failure->code, EIO);
  EXPECT_TRUE(out.empty());

  // Without the filter the same file reads.
  ASSERT_FALSE(read_file_prefix(file, 16, out));
  EXPECT_EQ(out, "0123456789");
}
#endif

}  // namespace
}  // namespace velko::platform

// What the upload reads: only a regular file at the very name, opened without waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include "platform/shared_read_file.hpp"
#include "support/support.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velko::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(SharedReadFile, ARegularFileIsReadAndNothingElseIsOpened) {
  test::TempDir d;
  const fs::path file = d.path() / "clip.mp4";
  test::write_file(file, "0123456789");
  auto f = open_shared_read_file(file);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 10u);
  std::array<std::uint8_t, 4> four{};
  ASSERT_TRUE(f->read_exact_at(3, four).ok());
  EXPECT_EQ(std::string(four.begin(), four.end()), "3456");
  std::array<std::uint8_t, 8> past{};
  EXPECT_FALSE(f->read_exact_at(5, past).ok());
  f.reset();

  fs::create_directories(d.path() / "folder.mp4");
  EXPECT_FALSE(open_shared_read_file(d.path() / "folder.mp4"));
  std::error_code ec;
  fs::create_symlink(file, d.path() / "link.mp4", ec);
  if (!ec) {
    EXPECT_FALSE(open_shared_read_file(d.path() / "link.mp4"));
  }
}

#ifndef _WIN32
// Nobody ever writes to this FIFO: an open that waited for a writer would never end.
TEST(SharedReadFile, AFifoIsRefusedWithoutWaitingForAWriter) {
  test::TempDir d;
  const fs::path fifo = d.path() / "fifo.mp4";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto opening = std::async(std::launch::async, [&] { return open_shared_read_file(fifo) != nullptr; });
  const bool ended = opening.wait_for(60s) == std::future_status::ready;
  if (!ended) {
    // Lets a stuck open go, so the test can end.
    const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (w >= 0) ::close(w);
  }
  ASSERT_TRUE(ended) << "the open waits on a FIFO";
  EXPECT_FALSE(opening.get());
}
#endif

}  // namespace
}  // namespace velko::platform

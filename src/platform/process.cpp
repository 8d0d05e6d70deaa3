// The portable half of the process layer.
#include <thread>
#include <variant>

#include "platform/process.hpp"

namespace velko::platform {

Child::Child(Child&& o) noexcept
    : proc_(std::exchange(o.proc_, -1)),
      pid_(std::exchange(o.pid_, 0)),
      status_(std::move(o.status_)),
      killed_(std::exchange(o.killed_, false)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    release();
    proc_ = std::exchange(o.proc_, -1);
    pid_ = std::exchange(o.pid_, 0);
    status_ = std::move(o.status_);
    killed_ = std::exchange(o.killed_, false);
    out_ = std::move(o.out_);
    err_ = std::move(o.err_);
  }
  return *this;
}

Child::~Child() { release(); }

Result<std::string> PipeReader::read_all() {
  std::string all;
  char buf[65536];
  for (;;) {
    auto n = read(buf, sizeof buf);
    if (!n) return n.failure();
    if (*n == 0) return all;
    all.append(buf, *n);
  }
}

std::variant<Output, RunFailure> run_collect(const Command& cmd, std::chrono::steady_clock::time_point deadline) {
  Command c = cmd;
  c.out = Stdio::Pipe;
  c.err = Stdio::Pipe;
  auto child = Child::spawn(c);
  if (!child) return RunFailure{RunError::SpawnFailed, child.error()};

  Output result;
  std::string err_detail;
  // Both pipes drain on their own threads; a full pipe would stall the child.
  std::thread err_reader([&] {
    auto r = child->err().read_all();
    if (r)
      result.err = std::move(*r);
    else
      err_detail = r.error();
  });
  std::string out_detail;
  std::thread out_reader([&] {
    auto r = child->out().read_all();
    if (r)
      result.out = std::move(*r);
    else
      out_detail = r.error();
  });

  auto status = child->wait_until(deadline);
  if (!status) {
    child->kill();
    child->wait();
  }
  out_reader.join();
  err_reader.join();
  if (!status) return RunFailure{RunError::TimedOut, {}};
  if (!out_detail.empty()) return RunFailure{RunError::ReadFailed, out_detail};
  if (!err_detail.empty()) return RunFailure{RunError::ReadFailed, err_detail};
  result.status = *status;
  return result;
}

}  // namespace velko::platform

// The processor time of a child and of what it started: its job's accounting,
// or the process's own times where the job keeps none (Wine).
#include <windows.h>

#include <algorithm>
#include <mutex>

#include "platform/process.hpp"

namespace velko::platform {

namespace {

std::uint64_t ticks_of(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

}  // namespace

std::optional<std::chrono::nanoseconds> Child::cpu_time() const {
  if (!valid()) return std::nullopt;
  std::lock_guard lk(*reap_lock_);
  if (status_) return std::nullopt;
  // In units of 100 ns.
  std::optional<std::uint64_t> used;
  FILETIME created, exited, kernel, user;
  if (GetProcessTimes(reinterpret_cast<HANDLE>(proc_), &created, &exited, &kernel, &user))
    used = ticks_of(kernel) + ticks_of(user);
  // The job counts every process in it, those that have ended included.
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION job{};
  if (group_ != -1 && QueryInformationJobObject(reinterpret_cast<HANDLE>(group_), JobObjectBasicAccountingInformation,
                                                &job, sizeof job, nullptr)) {
    const auto all = static_cast<std::uint64_t>(job.TotalUserTime.QuadPart + job.TotalKernelTime.QuadPart);
    used = std::max(used.value_or(0), all);
  }
  if (!used) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(*used * 100));
}

}  // namespace velko::platform

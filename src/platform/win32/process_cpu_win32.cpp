// The processor time of a child and of what it started. Windows keeps it for
// the child's job, the ended processes included. Wine keeps no job account
// and answers for another process with the caller's times, but has each
// thread's own times; so the live threads of the job's processes are added up
// as well, and the larger count holds. Under Wine that count goes back when
// a thread ends, taking its time with it.
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/process.hpp"

namespace velko::platform {

namespace {

std::uint64_t ticks_of(const FILETIME& t) { return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }

// The ids of the processes in the job; the child's alone when the job does not
// say. Wine's list leaves out what the child started, so what the job's processes
// started and is in the job is looked up as well.
std::vector<DWORD> job_processes(HANDLE job, DWORD child) {
  struct {
    JOBOBJECT_BASIC_PROCESS_ID_LIST list;
    ULONG_PTR more[255];
  } ids{};
  std::vector<DWORD> pids;
  if (job && QueryInformationJobObject(job, JobObjectBasicProcessIdList, &ids, sizeof ids, nullptr))
    for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList && i < 256; ++i)
      pids.push_back(static_cast<DWORD>(ids.list.ProcessIdList[i]));
  auto known = [&pids](DWORD pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); };
  if (!known(child)) pids.push_back(child);
  if (!job) return pids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return pids;
  std::vector<PROCESSENTRY32W> all;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snap, &entry); more; more = Process32NextW(snap, &entry)) all.push_back(entry);
  CloseHandle(snap);
  // Down the tree from the known ones; the job tells a true descendant from
  // a process that was given a reused id.
  for (bool grew = true; grew && pids.size() < 256;) {
    grew = false;
    for (const auto& e : all) {
      if (known(e.th32ProcessID) || !known(e.th32ParentProcessID)) continue;
      // Wine does not take the limited right for this question.
      HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, e.th32ProcessID);
      if (!h) continue;
      BOOL in_job = FALSE;
      if (IsProcessInJob(h, job, &in_job) && in_job) {
        pids.push_back(e.th32ProcessID);
        grew = true;
      }
      CloseHandle(h);
    }
  }
  return pids;
}

// The summed times of the live threads of these processes, in units of 100 ns.
std::optional<std::uint64_t> thread_times(const std::vector<DWORD>& pids) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
  std::uint64_t sum = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snap, &entry); more; more = Thread32Next(snap, &entry)) {
    if (std::find(pids.begin(), pids.end(), entry.th32OwnerProcessID) == pids.end()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    FILETIME created, exited, kernel, user;
    if (GetThreadTimes(thread, &created, &exited, &kernel, &user)) sum += ticks_of(kernel) + ticks_of(user);
    CloseHandle(thread);
  }
  CloseHandle(snap);
  return sum;
}

}  // namespace

std::optional<std::chrono::nanoseconds> Child::cpu_time() const {
  if (!valid()) return std::nullopt;
  std::lock_guard lk(*reap_lock_);
  if (status_) return std::nullopt;
  const HANDLE process = reinterpret_cast<HANDLE>(proc_);
  const HANDLE job = group_ != -1 ? reinterpret_cast<HANDLE>(group_) : nullptr;
  // In units of 100 ns.
  std::optional<std::uint64_t> used;
  auto take = [&used](std::uint64_t t) { used = std::max(used.value_or(0), t); };
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION all{};
  if (job && QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &all, sizeof all, nullptr))
    take(static_cast<std::uint64_t>(all.TotalUserTime.QuadPart + all.TotalKernelTime.QuadPart));
  if (auto threads = thread_times(job_processes(job, static_cast<DWORD>(pid_)))) take(*threads);
  // Wine answers for another process with the caller's own times, which
  // would count our own work as the child's; so only when nothing else tells.
  FILETIME created, exited, kernel, user;
  if (!used && GetProcessTimes(process, &created, &exited, &kernel, &user)) take(ticks_of(kernel) + ticks_of(user));
  if (!used) return std::nullopt;
  return std::chrono::nanoseconds(static_cast<std::int64_t>(*used * 100));
}

}  // namespace velko::platform

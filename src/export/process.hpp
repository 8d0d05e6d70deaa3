#pragma once
// One ffmpeg run of an export: started with its output streams as pipes,
// followed through its progress lines, cancelled, watched for stalls and tried
// again once after one, and turned into the one result the job acts on.
// The pieces live beside it: progress.hpp (the progress lines), cancel_watch.hpp,
// stall.hpp (the stall rule and its watch) and race.hpp (the race of the
// progress reader, the error drain and the watches).
#include <cstdint>
#include <string>
#include <string_view>

#include "export/cancel_watch.hpp"
#include "export/progress.hpp"
#include "export/race.hpp"
#include "export/records.hpp"
#include "export/stall.hpp"
#include "export/status.hpp"
#include "platform/process.hpp"

namespace velko::exporting {

struct RunOutcome {
  enum class Kind : std::uint8_t { Finished, Cancelled, Failed };
  Kind kind = Kind::Finished;
  std::string message;  // Failed only

  static RunOutcome finished() { return {}; }
  static RunOutcome cancelled() { return {Kind::Cancelled, {}}; }
  static RunOutcome failed(std::string m) { return {Kind::Failed, std::move(m)}; }
  bool operator==(const RunOutcome&) const = default;
};

// Runs one export command to its end on the calling thread, publishing
// Running updates through the sink. A cancel request (or the cancel cell's
// senders all gone) kills ffmpeg, waits for it and gives Cancelled. A run that
// stalls (current_stall_rule) is killed, its output cleared, and run once more
// from the start; a second stall fails it, and so does one whose output cannot
// be cleared. Each stall goes to the thread's LeftoverLog the moment it happens.
RunOutcome run_ffmpeg(platform::Command command, const CancelReceiver& cancel, const StatusSink& sink,
                      std::string_view no_frames_message, std::uint64_t total_ms, const ProgressMapping& mapping,
                      const RunOutput& output = {});

}  // namespace velko::exporting

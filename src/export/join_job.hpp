#pragma once
// The join procedures of an export job: segments of one video into one file,
// and whole videos into one file by stream copy or by an exact re-encode.
#include "export/job.hpp"

namespace velko::exporting {

struct RunOutcome;

// A tool run that did not succeed, as the job's outcome: cancelled or failed with its message.
JobOutcome from_run(const RunOutcome& run);

// Both start with the scratch file made and the first cancel check passed, and
// end with commit_and_save. Their temporary folders go on every way out.
JobOutcome run_segments_join(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                             const CancelSender& cancel_writer, const CancelReceiver& cancel_reader,
                             const StatusSink& sink);

// Needs request.join; its codec picks the stream-copy or the exact join.
JobOutcome run_videos_join(const ExportRequest& request, const media::Tools& tools, ScratchFile scratch,
                           const CancelSender& cancel_writer, const CancelReceiver& cancel_reader,
                           const StatusSink& sink);

}  // namespace velko::exporting

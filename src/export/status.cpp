/*
 * Helpers that write an export job's cancel cell and status cell, waking their readers.
 */
#include "export/status.hpp"

namespace velko::exporting {

bool request_cancel(const CancelSender& cell, CancelState value) {
  // Check and store happen under one lock, so only the first change away from Active lands.
  return cell.send_if([](CancelState now) { return now == CancelState::Active; }, value);
}

void publish_status(const StatusSink& sink, JobStatus status) {
  sink.status.send(std::move(status));
  sink.repaint.request();
}

}  // namespace velko::exporting

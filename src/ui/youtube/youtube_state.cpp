#include "ui/youtube/youtube_state.hpp"

namespace velko::ui {

YouTubeState new_youtube_state(std::shared_ptr<const youtube::GoogleClient> client) {
  YouTubeState s;
  s.check_on_start = client != nullptr;
  s.client = std::move(client);
  return s;
}

void poll_youtube_task(YouTubeState& state, const Repaint&) {
  // The check on start happens at most once per run; this build has no
  // connection task yet, so the flag is only spent.
  state.check_on_start = false;
}

void cancel_youtube_task(YouTubeState& state) {
  if (state.task && state.task->cancel) state.task->cancel->store(true);
}

bool youtube_window_open(const YouTubeState& state) { return state.account_window_open || state.upload_window_open; }

Result<YouTubeReady> check_youtube_ready(const YouTubeState& state) {
  if (state.task) return fail("Дождитесь завершения текущей операции YouTube.");
  if (!state.client) return fail("В этой сборке отсутствует клиент YouTube.");
  if (!state.channel) return fail("Войдите через Google в панели YouTube.");
  return YouTubeReady{state.client, state.channel->id, state.channel->title};
}

}  // namespace velko::ui

// The App's side of the YouTube windows: what they and the poll get of the
// desktop, and where they are drawn.
#include "app/app.hpp"
#include "ui/youtube/youtube_windows.hpp"

namespace velko::app {

ui::YouTubeContext App::youtube_context() {
  ui::YouTubeContext c;
  c.repaint = repaint_;
  c.shell = shell.get();
  c.textures = deps_.textures;
  if (deps_.adjust_youtube_context) deps_.adjust_youtube_context(c);
  return c;
}

void App::show_youtube_windows() {
  ui::show_youtube_windows(youtube_state, youtube_context(), palette, auto_scenario.running());
}

}  // namespace velko::app

#pragma once
// The built-in Google client of the sign-in.
#include <memory>
#include <optional>
#include <string>

namespace velko::youtube {

struct GoogleClient {
  std::string client_id;
  std::optional<std::string> client_secret;
};

// The client compiled into this build, or nothing when the build has none.
std::shared_ptr<const GoogleClient> load_google_client();

}  // namespace velko::youtube

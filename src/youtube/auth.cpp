#include "youtube/auth.hpp"

namespace velko::youtube {

std::shared_ptr<const GoogleClient> load_google_client() { return nullptr; }

}  // namespace velko::youtube

#pragma once
// The polling readers: YouTube live chat, Facebook live comments and Bluesky post search. Each asks its
// API through the task's HTTP client, leaves out what was there before it started, and runs until a
// failure, which it returns.

#include <string_view>

#include "kelvra/core/error.hpp"
#include "sources/task.hpp"

namespace kelvra_4::sources {

kelvra::Result<void> youtube(Context& ctx, std::string_view video, std::string_view api_key);
kelvra::Result<void> facebook(Context& ctx, std::string_view live_video_id, std::string_view access_token);
kelvra::Result<void> bluesky(Context& ctx, std::string_view query);

}  // namespace kelvra_4::sources

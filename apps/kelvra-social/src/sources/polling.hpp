#pragma once
// The polling readers: YouTube live chat, Facebook live comments, Bluesky post search and web feeds. Each asks its
// API through the task's HTTP client, leaves out what was there before it started, and runs until a
// failure, which it returns.

#include <string_view>

#include "kelvra/core/error.hpp"
#include "sources/task.hpp"

namespace kelvra_4::sources {

kelvra::Result<void> youtube(Context& ctx, std::string_view video, std::string_view api_key);
kelvra::Result<void> facebook(Context& ctx, std::string_view live_video_id, std::string_view access_token);
kelvra::Result<void> bluesky(Context& ctx, std::string_view query);
// RSS 2.0, RSS 1.0 and Atom feeds: the first poll of an attempt shows the first five entries and only
// marks the rest as seen; later polls offer every entry.
kelvra::Result<void> rss(Context& ctx, std::string_view url);

}  // namespace kelvra_4::sources

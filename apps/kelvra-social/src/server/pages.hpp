#pragma once
// The fixed texts of the three pages, with the placeholders the server fills at each request.

#include <string_view>

namespace kelvra_4::server {

std::string_view overlay_page();
std::string_view poll_page();
std::string_view moderation_page();

}  // namespace kelvra_4::server

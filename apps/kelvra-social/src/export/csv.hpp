#pragma once
// The CSV export of a comment list, for a spreadsheet: UTF-8 with a byte-order mark, CR LF after
// every line, a fixed header and eight fields a comment.

#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/comment.hpp"

namespace kelvra_4::export_ {

inline constexpr std::string_view kHeader = "time,platform,author,username,message,profile_picture,photo,favourite";

// One field made safe: a leading "=", "-", "+", "@", tab or carriage return gets an apostrophe in
// front so spreadsheets never read a formula; then a field holding a comma, a quote or a line break is
// enclosed in quotes with its quotes doubled.
std::string field(std::string_view text);

// The whole file. `favourite` tells whether a comment gets "yes" in the last column.
using IsFavourite = std::function<bool(const model::Comment&)>;
std::string to_csv(const std::deque<model::Comment>& comments, const IsFavourite& favourite);
std::string to_csv(std::span<const model::Comment> comments, const IsFavourite& favourite);

}  // namespace kelvra_4::export_

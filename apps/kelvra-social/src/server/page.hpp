#pragma once
// The pages' fixed texts get their labels, reading direction and language filled in at each request,
// so a language chosen in the window shows on the next page load.

#include <map>
#include <span>
#include <string>
#include <string_view>

namespace kelvra_4::server {

// The labels as one compact JSON object, with every "</" written "<\/" so no text can close the
// page's script element; "{}" when there are none.
std::string labels_object(const std::map<std::string, std::string>& labels);

// The page with "__LABELS__" replaced by the current language's texts of "social.web.<key>" for each
// key, then "__DIR__" by "rtl" or "ltr", then "__LANG__" by the language code.
std::string fill_page(std::string_view page, std::span<const std::string_view> label_keys);

}  // namespace kelvra_4::server

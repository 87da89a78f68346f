#pragma once
// The pages phones and tablets open, built anew for each request in the studio's current language.
//
// Texts are never trusted to be markup or code: a translation or an input name may hold quotes,
// "</script>" or tags. In HTML they are escaped; in scripts they are JSON string literals with <, >,
// & and the two JavaScript line separators escaped; pages build their lists with createElement and
// textContent only.

#include <functional>
#include <string>
#include <string_view>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/net/server.hpp"

namespace kelvra_1::remote {

// What a page is written in: a text per translation key, and the language's code and direction.
struct Lookup {
    std::function<std::string(std::string_view)> t;
    kelvra_i18n::LanguageRow language;
};
// The studio's current language.
Lookup current_lookup();

// Text for HTML content and attribute values.
std::string html_escape(std::string_view text);
// A JavaScript string literal (with its quotes) that no text can end early or break out of.
std::string js_string(std::string_view text);

// One whole HTML document: header "Kelvra (product) · title", `body` inside `main`, and a script
// holding the prelude (`KEY`, `q`, `api`) followed by `script`. `title` is escaped here; `body` and
// `script` are markup and code the page builders made safe.
std::string page(const Lookup& lookup, std::string_view title, std::string_view body, std::string_view script);

std::string controller_page(const Lookup& lookup);
std::string telestrator_page(const Lookup& lookup);

// The routes: 200 text/html in the current language.
kelvra::net::Response controller(const kelvra::net::Request& request);
kelvra::net::Response telestrator(const kelvra::net::Request& request);

}  // namespace kelvra_1::remote

#include "server/pages.hpp"

namespace kelvra_4::server {

// Bare documents: they carry the language, direction and labels the server fills in, and nothing
// else yet.
std::string_view overlay_page() {
    return R"(<!doctype html>
<html lang="__LANG__"><head><meta charset="utf-8"><title>Kelvra (Zudure) overlay</title></head>
<body style="background:transparent"></body></html>
)";
}

std::string_view poll_page() {
    return R"(<!doctype html>
<html lang="__LANG__" dir="__DIR__"><head><meta charset="utf-8"><title>Kelvra (Zudure) poll</title></head>
<body style="background:transparent"><script>const LABELS = __LABELS__;</script></body></html>
)";
}

std::string_view moderation_page() {
    return R"(<!doctype html>
<html lang="__LANG__" dir="__DIR__"><head><meta charset="utf-8"><meta name="referrer" content="no-referrer">
<title>Kelvra (Zudure)</title></head>
<body><script>const LABELS = __LABELS__;</script></body></html>
)";
}

}  // namespace kelvra_4::server

#pragma once
// Debug texts of source kinds for the log, with the secrets a URL can carry hidden.

#include <string>
#include <string_view>

#include "kelvra/media/input/source_kind.hpp"

namespace kelvra_1::engine {

// The URL with its user-info ("user:pass@") and the values of its "passphrase", "password", "streamid"
// and "key" query parameters replaced by "***": "srt://***@host:9000?passphrase=***&latency=200". Text without such
// parts comes back unchanged.
std::string redact_url(std::string_view url);

// The kind's variant with its fields, every URL passed through redact_url:
// Stream { url: "rtmp://***@host/app" } · TestPattern · Title(TitleSpec { headline: "Kelvra", ... })
void debug_write_kind(std::string& out, const kelvra_media::input::SourceKind& kind);

}  // namespace kelvra_1::engine

#pragma once
// Logging: one named spdlog logger per target (the module path), levels from KELVRA_LOG,
// colours from KELVRA_LOG_STYLE, records to stderr.

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

namespace kelvra::log {

enum class Style { Auto, Never, Always };

struct Filter {
    spdlog::level::level_enum default_level = spdlog::level::info;
    std::map<std::string, spdlog::level::level_enum, std::less<>> targets;

    spdlog::level::level_enum level_for(std::string_view target) const;
};

// "warn,kelvra_media::output=debug": a default level and per-target levels; unknown words are ignored.
Filter parse_filter(std::string_view text);
// "never", "always", anything else automatic.
Style parse_style(std::string_view text);

// Reads KELVRA_LOG and KELVRA_LOG_STYLE and sends records to stderr. Safe to call more than once.
void init_from_env();
// Same with explicit settings and destination; tests use it with a temporary file.
void init(const Filter& filter, Style style, std::FILE* out = stderr);

// The logger for a target such as "kelvra_media::output", created on first use.
std::shared_ptr<spdlog::logger> get(std::string_view target);

}  // namespace kelvra::log

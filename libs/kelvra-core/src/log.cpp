/*
 * Hands out named spdlog loggers that share one sink and take their levels from a filter text such
 * as "info,kelvra_media=debug". parse_filter turns the text into a default level and levels per
 * target, and Filter::level_for picks the one for a given name. A single registry holds the
 * filter, the sink and the loggers under a mutex. init may come before or after the first get,
 * because it updates the loggers that already exist.
 */
#include "kelvra/core/log.hpp"

#include <cstdlib>
#include <mutex>

#include <spdlog/sinks/ansicolor_sink.h>

namespace kelvra::log {

namespace {

std::optional<spdlog::level::level_enum> level_from(std::string_view w) {
    if (w == "trace") return spdlog::level::trace;
    if (w == "debug") return spdlog::level::debug;
    if (w == "info") return spdlog::level::info;
    if (w == "warn" || w == "warning") return spdlog::level::warn;
    if (w == "error") return spdlog::level::err;
    if (w == "off") return spdlog::level::off;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

struct Registry {
    std::mutex mutex;
    Filter filter;
    spdlog::sink_ptr sink;
    // The transparent comparator lets get look up a string_view without building a string first.
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

Registry& registry() {
    // Built on first use, so a logger can be requested during static initialisation elsewhere.
    static Registry r;
    return r;
}

spdlog::sink_ptr make_sink(Style style, std::FILE* out) {
    auto mode = style == Style::Never    ? spdlog::color_mode::never
                : style == Style::Always ? spdlog::color_mode::always
                                         : spdlog::color_mode::automatic;
    auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(out, mode);
    sink->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%-5l%$ %n: %v");
    return sink;
}

}  // namespace

spdlog::level::level_enum Filter::level_for(std::string_view target) const {
    // The longest configured prefix on a module boundary wins, so "kelvra_media" covers its submodules.
    spdlog::level::level_enum best = default_level;
    size_t best_len = 0;
    for (const auto& [name, level] : targets) {
        // With kelvra=warn and kelvra::net=debug, "kelvra::net::dns" matches both and gets debug.
        // "kelvrax" matches neither, since its rest "x" does not start with "::", and gets the
        // default.
        if (target.starts_with(name) &&
            (target.size() == name.size() || target.substr(name.size()).starts_with("::")) &&
            name.size() >= best_len) {
            best = level;
            best_len = name.size();
        }
    }
    return best;
}

// Later items override earlier ones, and items with an unknown level are dropped without an error:
// "debug,a=loud,info" ends with the default at info and no targets.
Filter parse_filter(std::string_view text) {
    Filter f;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (item.empty()) continue;
        auto eq = item.find('=');
        if (eq == std::string_view::npos) {
            if (auto l = level_from(item)) f.default_level = *l;
        } else if (auto l = level_from(trim(item.substr(eq + 1)))) {
            f.targets.insert_or_assign(std::string(trim(item.substr(0, eq))), *l);
        }
    }
    return f;
}

Style parse_style(std::string_view text) {
    if (text == "never") return Style::Never;
    if (text == "always") return Style::Always;
    return Style::Auto;
}

void init(const Filter& filter, Style style, std::FILE* out) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.filter = filter;
    r.sink = make_sink(style, out);
    for (auto& [name, logger] : r.loggers) {
        // Callers hold shared pointers to these loggers, so they are changed in place; replacing
        // them in the map would leave callers on the old sink.
        logger->sinks().assign(1, r.sink);
        logger->set_level(r.filter.level_for(name));
    }
}

void init_from_env() {
    const char* level = std::getenv("KELVRA_LOG");
    const char* style = std::getenv("KELVRA_LOG_STYLE");
    init(parse_filter(level ? level : "info"), parse_style(style ? style : ""), stderr);
}

std::shared_ptr<spdlog::logger> get(std::string_view target) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
    // A logger requested before init still needs a sink, so stderr serves until init replaces it.
    if (!r.sink) r.sink = make_sink(Style::Auto, stderr);
    auto logger = std::make_shared<spdlog::logger>(std::string(target), r.sink);
    logger->set_level(r.filter.level_for(target));
    // Trace is the lowest level, so each written message is flushed at once and is not lost in a
    // buffer if the program crashes.
    logger->flush_on(spdlog::level::trace);
    r.loggers.emplace(std::string(target), logger);
    return logger;
}

}  // namespace kelvra::log

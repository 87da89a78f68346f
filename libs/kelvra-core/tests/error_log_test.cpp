/*
 * Checks how errors render their chain of contexts, and how log filters, targets and styles decide
 * what is written. The log tests send the shared logger into a temporary file, log a few records
 * and search the text that read_file returns. Each of them ends by setting the logger up from the
 * environment, so its own filter does not carry over into later tests.
 */
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/error.hpp"
#include "kelvra/core/log.hpp"

namespace {

TEST(Error, ChainRendersAsOneLine) {
    kelvra::Error e("root cause\nsecond line");
    e = std::move(e).context("reading settings");
    e = std::move(e).context("boot");
    e = std::move(e).context("studio");
    // The newest context comes first, and the line break inside the root cause turns into a space.
    EXPECT_EQ(e.text(), "studio: boot: reading settings: root cause second line");
    EXPECT_EQ(fmt::format("{:#}", e), e.text());
    EXPECT_EQ(fmt::format("{}", e), e.text());
    // message() gives just the outermost context, while text() gives the whole chain.
    EXPECT_EQ(e.message(), "studio");
}

// Flushes what stdio still buffers and goes back to the start, because the logger has left the
// position at the end of what it wrote.
std::string read_file(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    return out;
}

TEST(Log, FilterParsing) {
    struct Case {
        const char* text;
        const char* target;
        spdlog::level::level_enum want;
    };
    // A bare level is the default, and a "target=level" part overrides it for that target and for
    // what lies below it after "::". So "kelvra_media" covers "kelvra_media::input" but not
    // "kelvra_mediax", which merely starts with the same letters. Spaces around the parts do not
    // matter, unknown words are ignored, and info applies when no level is given.
    const Case cases[] = {
        {"", "anything", spdlog::level::info},
        {"warn", "kelvra_media::output", spdlog::level::warn},
        {"warn,kelvra_media::output=debug", "kelvra_media::output", spdlog::level::debug},
        {"warn,kelvra_media::output=debug", "kelvra_media::input", spdlog::level::warn},
        {"warn,kelvra_media=trace", "kelvra_media::input", spdlog::level::trace},
        {"warn,kelvra_media=trace", "kelvra_mediax", spdlog::level::warn},
        {"error, kelvra_1 = debug ,bogus", "kelvra_1::remote", spdlog::level::debug},
        {"nonsense", "x", spdlog::level::info},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kelvra::log::parse_filter(c.text).level_for(c.target), c.want) << c.text << " / " << c.target;
    }
}

TEST(Log, PerTargetLevelLetsDebugThroughOnlyThere) {
    std::FILE* f = std::tmpfile();
    kelvra::log::init(kelvra::log::parse_filter("warn,kelvra_media::output=debug"), kelvra::log::Style::Never, f);
    kelvra::log::get("kelvra_media::output")->debug("encoder picked");
    // This target falls under the default of warn, so its debug record must be missing while its
    // warning below gets through.
    kelvra::log::get("kelvra_media::input")->debug("hidden record");
    kelvra::log::get("kelvra_media::input")->warn("shown warning");
    std::string out = read_file(f);
    EXPECT_NE(out.find("kelvra_media::output: encoder picked"), std::string::npos) << out;
    EXPECT_EQ(out.find("hidden record"), std::string::npos) << out;
    EXPECT_NE(out.find("shown warning"), std::string::npos) << out;
    std::fclose(f);
    kelvra::log::init_from_env();
}

TEST(Log, StyleNeverHasNoEscapesAlwaysHas) {
    for (auto [style, want_escape] : {std::pair{kelvra::log::Style::Never, false}, std::pair{kelvra::log::Style::Always, true}}) {
        std::FILE* f = std::tmpfile();
        kelvra::log::init(kelvra::log::parse_filter("info"), style, f);
        kelvra::log::get("kelvra_core::test")->error("boom");
        std::string out = read_file(f);
        // The escape byte 0x1b starts terminal colour codes. Comparing with want_escape checks
        // both that Always writes it and that Never does not.
        EXPECT_EQ(out.find('\x1b') != std::string::npos, want_escape) << out;
        std::fclose(f);
    }
    EXPECT_EQ(kelvra::log::parse_style("never"), kelvra::log::Style::Never);
    EXPECT_EQ(kelvra::log::parse_style("always"), kelvra::log::Style::Always);
    // Style names are case-sensitive, so the capitalised word is not recognised and gives Auto.
    EXPECT_EQ(kelvra::log::parse_style("Never"), kelvra::log::Style::Auto);
    kelvra::log::init_from_env();
}

}  // namespace

/*
 * A table test of the two functions that turn a path into displayable text, one giving its last
 * component and the other that component without its extension. Both run on each row, and
 * std::nullopt marks a path with no usable last component.
 */
#include <gtest/gtest.h>

#include "kelvra/media/input/path_text.hpp"

using namespace kelvra_media::input;

namespace {

TEST(PathText, FinalComponentAndStem) {
    struct Case {
        const char* path;
        std::optional<std::string> name;
        std::optional<std::string> stem;
    };
    // Trailing slashes and "." components are skipped, but a path ending in ".." gives nothing,
    // not even its parent. The stem is cut at the last dot unless that dot leads the name:
    // ".hidden" stays whole, while "..x" has its last dot at index 1 and gives ".". Bytes that are
    // not UTF-8 become U+FFFD.
    const Case cases[] = {
        {"intro.mp4", "intro.mp4", "intro"},
        {"/media/clips/intro.mp4", "intro.mp4", "intro"},
        {"x/lower.third.kvtitle", "lower.third.kvtitle", "lower.third"},
        {"deck.pptx", "deck.pptx", "deck"},
        {"clips/", "clips", "clips"},
        {"clips//", "clips", "clips"},
        {"clips/.", "clips", "clips"},
        {"clips/./", "clips", "clips"},
        {"a/./b.png", "b.png", "b"},
        {".hidden", ".hidden", ".hidden"},
        {"dir/.hidden.png", ".hidden.png", ".hidden"},
        {"README", "README", "README"},
        {"name.", "name.", "name"},
        {"..x", "..x", "."},
        {"", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"//", std::nullopt, std::nullopt},
        {".", std::nullopt, std::nullopt},
        {"./", std::nullopt, std::nullopt},
        {"..", std::nullopt, std::nullopt},
        {"a/..", std::nullopt, std::nullopt},
        {"a/../", std::nullopt, std::nullopt},
        {"a/b/../.", std::nullopt, std::nullopt},
        {"\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9.png", "\xc3\xa9t\xc3\xa9"},
        {"bad\xff.png", "bad\xef\xbf\xbd.png", "bad\xef\xbf\xbd"},
        {"/dir\xff/ok.png", "ok.png", "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(final_component_text(c.path), c.name) << '"' << c.path << '"';
        EXPECT_EQ(stem_text(c.path), c.stem) << '"' << c.path << '"';
    }
}

}  // namespace

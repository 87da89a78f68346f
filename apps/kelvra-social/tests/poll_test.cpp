// The audience poll: words of a message, matching and counting, the published tally and the
// definition's settings form.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "poll/poll.hpp"

namespace json = kelvra::json;
using namespace kelvra_4::poll;

namespace {

Poll open_poll(PollSpec spec = {}) {
    Poll p;
    p.replace_definition(std::move(spec));
    p.open = true;
    return p;
}

TEST(PollDefinition, OptionsForPositions) {
    EXPECT_EQ(PollSpec::option_for(0, "Yes"), (PollOption{"Yes", "1, #A"}));
    EXPECT_EQ(PollSpec::option_for(2, ""), (PollOption{"", "3, #C"}));
    EXPECT_EQ(PollSpec::option_for(25, ""), (PollOption{"", "26, #Z"}));
    EXPECT_EQ(PollSpec::option_for(26, ""), (PollOption{"", "27, #A"}));
    EXPECT_EQ(PollSpec{}.question, "");
    EXPECT_EQ(PollSpec{}.options, (std::vector<PollOption>{{"", "1, #A"}, {"", "2, #B"}}));
}

TEST(PollDefinition, ReplacingKeepsOrResetsTheTally) {
    auto tallied = [] {
        Poll p = open_poll();
        p.counts = {1, 2};
        p.voters = {{"a", 0}, {"b", 1}, {"c", 1}};
        return p;
    };
    struct Case {
        std::string what;
        std::function<void(PollSpec&)> edit;
        bool resets;
    };
    const std::vector<Case> cases{
        {"question", [](PollSpec& s) { s.question = "Best snack?"; }, false},
        {"label", [](PollSpec& s) { s.options[1].label = "Crisps"; }, false},
        {"nothing", [](PollSpec&) {}, false},
        {"keywords", [](PollSpec& s) { s.options[0].keywords = "1, #A, yes"; }, true},
        {"keywords spacing", [](PollSpec& s) { s.options[0].keywords = "1,#A"; }, true},  // exact text
        {"added option", [](PollSpec& s) { s.options.push_back(PollSpec::option_for(2, {})); }, true},
        {"removed option", [](PollSpec& s) { s.options.pop_back(); }, true},
    };
    for (const auto& c : cases) {
        Poll p = tallied();
        PollSpec next = p.spec;
        c.edit(next);
        EXPECT_EQ(p.replace_definition(next), c.resets) << c.what;
        EXPECT_EQ(p.spec, next) << c.what;
        if (c.resets) {
            EXPECT_EQ(p.counts, std::vector<std::uint32_t>(next.options.size(), 0)) << c.what;
            EXPECT_TRUE(p.voters.empty()) << c.what;  // everyone may vote again
        } else {
            EXPECT_EQ(p.counts, (std::vector<std::uint32_t>{1, 2})) << c.what;
            EXPECT_EQ(p.voters.size(), 3u) << c.what;
        }
        EXPECT_TRUE(p.open) << c.what;
    }
}

TEST(PollPublished, PercentsAndLeadingOption) {
    struct Case {
        std::vector<std::uint32_t> counts;
        std::vector<std::uint32_t> percents;
        std::optional<size_t> leading;
    };
    const std::vector<Case> cases{
        {{1, 1, 1}, {33, 33, 33}, 2},
        {{1, 7}, {13, 88}, 1},  // 12.5 rounds up
        {{0, 0}, {0, 0}, std::nullopt},
        {{3, 1}, {75, 25}, 0},
        {{1, 1, 0}, {50, 50, 0}, 1},
        {{2, 1, 2, 1}, {33, 17, 33, 17}, 2},
        {{0, 5}, {0, 100}, 1},
    };
    for (const auto& c : cases) {
        std::uint64_t total = 0;
        for (auto n : c.counts) total += n;
        for (size_t i = 0; i < c.counts.size(); ++i) EXPECT_EQ(percent(c.counts[i], total), c.percents[i]);
        EXPECT_EQ(leading(c.counts), c.leading);

        Poll p;
        p.spec.options.clear();
        for (size_t i = 0; i < c.counts.size(); ++i) p.spec.options.push_back(PollSpec::option_for(i, {}));
        p.counts = c.counts;
        const auto published = p.to_json();
        const auto& options = *published.find("options")->as_array();
        ASSERT_EQ(options.size(), c.counts.size());
        for (size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(*options[i].find("percent"), json::Value(c.percents[i]));
            EXPECT_EQ(*options[i].find("leading"), json::Value(c.leading == i));
        }
        EXPECT_EQ(*published.find("total"), json::Value(total));
    }
    EXPECT_EQ(percent(1, 200), 1u);  // 0.5 rounds away from zero
    EXPECT_EQ(percent(1, 3), 33u);
    EXPECT_EQ(percent(2, 3), 67u);
}

TEST(PollPublished, DocumentForThePage) {
    Poll p;
    p.spec.question = "Tea or coffee?";
    p.spec.options = {{"Tea", " TEA;#Chai\n,"}, {"Coffee", "2, #B"}, {"", ""}};
    p.counts = {3};  // shorter than the options: the rest read as 0
    p.visible = true;
    auto text = json::write_compact(p.to_json());
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              R"({"open":false,"options":[)"
              R"({"keywords":["tea","#chai"],"label":"Tea","leading":true,"percent":100,"votes":3},)"
              R"({"keywords":["2","#b"],"label":"Coffee","leading":false,"percent":0,"votes":0},)"
              R"({"keywords":[],"label":"","leading":false,"percent":0,"votes":0}],)"
              R"("question":"Tea or coffee?","total":3,"visible":true})");
}

TEST(PollSettings, DefinitionForm) {
    auto pretty = json::write_pretty(PollSpec{});
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, R"({
  "question": "",
  "options": [
    {
      "label": "",
      "keywords": "1, #A"
    },
    {
      "label": "",
      "keywords": "2, #B"
    }
  ]
})");

    auto spec = json::read<PollSpec>(
        R"({"extra": 1, "options": [{"keywords": "y", "label": "Yes", "colour": "red"}, ["No", "n"]], "question": "Q"})");
    ASSERT_TRUE(spec) << spec.error().text();
    EXPECT_EQ(*spec, (PollSpec{"Q", {{"Yes", "y"}, {"No", "n"}}}));
    spec = json::read<PollSpec>(R"(["Q", []])");
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->options.empty());  // any number of options is taken from the file

    const std::vector<std::pair<std::string, std::string>> errors{
        {R"({"question": "Q"})", "missing field `options` at line 1 column 17"},
        {R"({"options": []})", "missing field `question` at line 1 column 15"},
        {R"({"question": "Q", "options": [{"label": "a"}]})", "missing field `keywords` at line 1 column 44"},
        {R"({"question": "Q", "question": "R", "options": []})", "duplicate field `question` at line 1 column 28"},
        {R"(["Q"])", "invalid length 1, expected struct PollSpec with 2 elements at line 1 column 5"},
    };
    for (const auto& [text, want] : errors) {
        auto v = json::read<PollSpec>(text);
        EXPECT_EQ(v ? "read fine" : v.error().text(), want) << text;
    }
}

}  // namespace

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

// Installs the definition the way an edit would, then opens the poll. The default spec equals the
// one already in place, so in that case nothing is replaced and counts may still be empty.
Poll open_poll(PollSpec spec = {}) {
    Poll p;
    p.replace_definition(std::move(spec));
    p.open = true;
    return p;
}

// Reads the tally with one entry for each option. Counts may be shorter than the options until the
// first counted vote, and the missing ones read as 0.
std::vector<std::uint32_t> votes(const Poll& p) {
    std::vector<std::uint32_t> v(p.spec.options.size(), 0);
    for (size_t i = 0; i < v.size() && i < p.counts.size(); ++i) v[i] = p.counts[i];
    return v;
}

TEST(PollTokens, WordsOfAMessage) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // The words come out in lower case with punctuation stripped from both ends, but a leading #
    // is kept, as keywords rely on it. A piece made of punctuation alone leaves no word.
    const std::vector<Case> cases{
        {"#A!", {"#a"}},
        {"  I vote\t#A!!  ", {"i", "vote", "#a"}},
        {"(1) ...", {"1"}},
        {"don't stop", {"don't", "stop"}},  // punctuation inside a word stays
        {"\"¡Hola!\"", {"hola"}},
        {"\xc2\xa0one\xe3\x80\x80two\xe2\x80\x83", {"one", "two"}},  // Unicode white space separates
        // A Hindi word ending in a vowel sign (not a letter by category, yet alphabetic) stays whole.
        {"नमस्ते", {"नमस्ते"}},
        {"मैं", {"मैं"}},
        {"Ⅻ ½", {"ⅻ", "½"}},  // numeric characters are word characters
        {"!!! -- ??", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokens(c.text), c.want) << c.text;
}

TEST(PollVote, DefaultDefinitionMatching) {
    struct Case {
        std::string text;
        std::optional<size_t> option;  // none: no vote
    };
    // The default options answer to "1, #A" and "2, #B". Whole words are compared, so "12" does
    // not count as a 1, and "a" without its # matches nothing.
    const std::vector<Case> cases{
        {"1", 0},       {" 1 ", 0},   {"#a", 0},    {"#A!", 0},     {"I vote #A", 0},
        {"2", 1},       {"#b", 1},    {"go #B go", 1},
        {"#1", std::nullopt},         {"a", std::nullopt},          {"one", std::nullopt},
        {"1 #B", std::nullopt},       // fits two options
        {"1 and 1", 0},               // one option twice is still one option
        {"12", std::nullopt},         {"", std::nullopt},
    };
    for (const auto& c : cases) {
        Poll p = open_poll();
        // The return value tells whether the message was a vote at all, which here goes together
        // with one new count and one new voter.
        EXPECT_EQ(p.vote("Twitch:u", c.text), c.option.has_value()) << c.text;
        std::vector<std::uint32_t> want(2, 0);
        if (c.option) want[*c.option] = 1;
        EXPECT_EQ(votes(p), want) << c.text;
        EXPECT_EQ(p.voters.size(), c.option ? 1u : 0u) << c.text;
    }
}

TEST(PollVote, PhrasesMatchOnlyTheWholeMessage) {
    PollSpec spec;
    // The semicolon splits the first text into two keywords: the phrase "option one", which holds
    // a space, and the single word "#one". The two are matched in different ways.
    spec.options = {{"One", "option one; #one"}, {"Two", "two"}};
    struct Case {
        std::string text;
        std::optional<size_t> option;
    };
    // A single word may stand anywhere in the message. A phrase is compared with the whole
    // message, trimmed and in lower case, so "  Option ONE \n" fits but a longer sentence does
    // not.
    const std::vector<Case> cases{
        {"option one", 0},
        {"  Option ONE \n", 0},
        {"option one!", std::nullopt},  // whole form keeps punctuation
        {"I pick option one", std::nullopt},
        {"option", std::nullopt},
        {"#ONE please", 0},
        {"two", 1},
        {"two, option one", 1},  // only "two" matches: the phrase is not the whole message
    };
    for (const auto& c : cases) {
        Poll p = open_poll(spec);
        EXPECT_EQ(p.vote("v", c.text), c.option.has_value()) << c.text;
        if (c.option) {
            EXPECT_EQ(p.voters.at("v"), *c.option) << c.text;
        }
    }

    // Options without keywords never match, not even an empty message.
    spec.options = {{"Blank", " ; ,"}, {"Two", "two"}};
    Poll p = open_poll(spec);
    // Separators alone yield no keywords. Were an empty keyword kept, this empty message would
    // equal it and count as a vote.
    EXPECT_FALSE(p.vote("v", ""));
    EXPECT_FALSE(p.vote("v", " ; ,"));
}

TEST(PollVote, EachVoterCountsOnceAndOnlyWhileOpen) {
    Poll p = open_poll();
    EXPECT_TRUE(p.vote("Twitch:42", "1"));
    EXPECT_TRUE(p.vote("Twitch:42", "#B"));  // already voted: still a vote, not counted
    // The voter key includes the platform, so the same number on YouTube is another person and
    // gets a vote of their own.
    EXPECT_TRUE(p.vote("YouTube:42", "#b"));
    EXPECT_EQ(votes(p), (std::vector<std::uint32_t>{1, 1}));
    // The first choice stands: the later "#B" from this voter neither moved the vote nor added
    // one.
    EXPECT_EQ(p.voters.at("Twitch:42"), 0u);

    p.open = false;
    // A closed poll refuses the message outright, so the voter is not remembered either and can
    // still vote after the reopening below.
    EXPECT_FALSE(p.vote("Irc:new", "1"));
    EXPECT_EQ(votes(p), (std::vector<std::uint32_t>{1, 1}));
    EXPECT_EQ(p.voters.size(), 2u);

    // Reopening continues the tally; reset forgets voters and keeps the flags.
    p.open = true;
    p.visible = true;
    EXPECT_TRUE(p.vote("Irc:new", "2"));
    EXPECT_EQ(votes(p), (std::vector<std::uint32_t>{1, 2}));
    p.reset();
    // After a reset the counts are zeros, one for each option, and not an empty list.
    EXPECT_EQ(p.counts, (std::vector<std::uint32_t>{0, 0}));
    EXPECT_TRUE(p.voters.empty());
    EXPECT_TRUE(p.open && p.visible);
    // This voter chose option 1 before the reset. With the voters forgotten, the new choice
    // counts.
    EXPECT_TRUE(p.vote("Twitch:42", "2"));
    EXPECT_EQ(votes(p), (std::vector<std::uint32_t>{0, 1}));
}

TEST(PollVote, CountsFollowTheOptionCount) {
    // A tally that is shorter than the options (a fresh poll) grows on the first counted vote.
    Poll p;
    // Adds the option to the spec directly and bypasses replace_definition, which leaves the
    // counts as short as they were.
    p.spec.options.push_back(PollSpec::option_for(2, "Third"));
    p.open = true;
    EXPECT_TRUE(p.counts.empty());
    EXPECT_TRUE(p.vote("v", "3"));
    // The vote went to index 2, so the list had to grow to three entries before that one could be
    // raised.
    EXPECT_EQ(p.counts, (std::vector<std::uint32_t>{0, 0, 1}));
}

TEST(PollDefinition, OptionsForPositions) {
    EXPECT_EQ(PollSpec::option_for(0, "Yes"), (PollOption{"Yes", "1, #A"}));
    EXPECT_EQ(PollSpec::option_for(2, ""), (PollOption{"", "3, #C"}));
    // The number is the position plus one, and the letter runs along with it up to Z at position
    // 25. After that the letters start again at A while the numbers go on, so position 26 shares
    // #A with position 0.
    EXPECT_EQ(PollSpec::option_for(25, ""), (PollOption{"", "26, #Z"}));
    EXPECT_EQ(PollSpec::option_for(26, ""), (PollOption{"", "27, #A"}));
    EXPECT_EQ(PollSpec{}.question, "");
    EXPECT_EQ(PollSpec{}.options, (std::vector<PollOption>{{"", "1, #A"}, {"", "2, #B"}}));
}

TEST(PollDefinition, ReplacingKeepsOrResetsTheTally) {
    // Builds the same starting point for each case: three voters, with one vote for the first
    // option and two for the second.
    auto tallied = [] {
        Poll p = open_poll();
        p.vote("a", "1");
        p.vote("b", "2");
        p.vote("c", "2");
        return p;
    };
    // The tally is bound to what a vote means. Wording may change under it, but a change to the
    // keywords or to the number of options would make old votes unclear and clears it.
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
        // Starts from the poll's own definition, so that each edit differs from it in one respect.
        PollSpec next = p.spec;
        c.edit(next);
        // The result tells the caller whether the tally was cleared, not whether anything changed:
        // a new question alone gives false.
        EXPECT_EQ(p.replace_definition(next), c.resets) << c.what;
        // The new definition is stored in both cases, even when the votes are kept.
        EXPECT_EQ(p.spec, next) << c.what;
        if (c.resets) {
            // The zeros follow the new number of options: three after the addition, one after the
            // removal.
            EXPECT_EQ(p.counts, std::vector<std::uint32_t>(next.options.size(), 0)) << c.what;
            EXPECT_TRUE(p.voters.empty()) << c.what;
            EXPECT_TRUE(p.vote("a", "1")) << c.what;  // everyone may vote again
            EXPECT_EQ(p.total(), 1u) << c.what;
        } else {
            EXPECT_EQ(p.counts, (std::vector<std::uint32_t>{1, 2})) << c.what;
            EXPECT_EQ(p.voters.size(), 3u) << c.what;
        }
        // Whether the poll is open does not depend on the definition, so a reset leaves it open.
        EXPECT_TRUE(p.open) << c.what;
    }
}

TEST(PollPublished, PercentsAndLeadingOption) {
    struct Case {
        std::vector<std::uint32_t> counts;
        std::vector<std::uint32_t> percents;
        std::optional<size_t> leading;
    };
    // Each percent is rounded on its own, so they need not add up to 100: three equal votes give
    // 99, and 1 against 7 gives 13 and 88. Among equal largest counts the last one leads, and
    // without votes none does.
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
        // The document has one entry for each option of the spec, so the spec is given as many
        // options as there are counts.
        for (size_t i = 0; i < c.counts.size(); ++i) p.spec.options.push_back(PollSpec::option_for(i, {}));
        p.counts = c.counts;
        const auto published = p.to_json();
        const auto& options = *published.find("options")->as_array();
        ASSERT_EQ(options.size(), c.counts.size());
        for (size_t i = 0; i < options.size(); ++i) {
            EXPECT_EQ(*options[i].find("percent"), json::Value(c.percents[i]));
            // An empty optional equals no index, so with no votes each option is expected to say
            // false.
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
    // Commas, semicolons and line breaks all separate keywords. Blanks are trimmed, empty pieces
    // dropped and the rest put in lower case, so the first text gives "tea" and "#chai".
    p.spec.options = {{"Tea", " TEA;#Chai\n,"}, {"Coffee", "2, #B"}, {"", ""}};
    p.counts = {3};  // shorter than the options: the rest read as 0
    p.visible = true;
    // The published names come out in alphabetical order, and the comparison is of exact text. The
    // settings form below keeps the order of the struct's fields instead.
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
    // Here the keywords stay the raw text the user typed, unlike the split list in the published
    // document, so that editing and saving does not alter them.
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

    // Each struct may be written as an object, with names in any order and unknown ones ignored,
    // or as a plain list in field order. The two options use one form each.
    auto spec = json::read<PollSpec>(
        R"({"extra": 1, "options": [{"keywords": "y", "label": "Yes", "colour": "red"}, ["No", "n"]], "question": "Q"})");
    ASSERT_TRUE(spec) << spec.error().text();
    EXPECT_EQ(*spec, (PollSpec{"Q", {{"Yes", "y"}, {"No", "n"}}}));
    spec = json::read<PollSpec>(R"(["Q", []])");
    ASSERT_TRUE(spec);
    EXPECT_TRUE(spec->options.empty());  // any number of options is taken from the file

    // Both fields of each struct are required. The column is where the reader noticed the trouble:
    // the closing brace for a missing field, as in 17 for the first text, and the end of the
    // second name for a duplicate.
    const std::vector<std::pair<std::string, std::string>> errors{
        {R"({"question": "Q"})", "missing field `options` at line 1 column 17"},
        {R"({"options": []})", "missing field `question` at line 1 column 15"},
        {R"({"question": "Q", "options": [{"label": "a"}]})", "missing field `keywords` at line 1 column 44"},
        {R"({"question": "Q", "question": "R", "options": []})", "duplicate field `question` at line 1 column 28"},
        {R"(["Q"])", "invalid length 1, expected struct PollSpec with 2 elements at line 1 column 5"},
    };
    for (const auto& [text, want] : errors) {
        auto v = json::read<PollSpec>(text);
        // A text that is wrongly accepted turns into "read fine", so it fails as an ordinary
        // mismatch with the text shown.
        EXPECT_EQ(v ? "read fine" : v.error().text(), want) << text;
    }
}

}  // namespace

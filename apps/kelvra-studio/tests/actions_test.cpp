// Actions: the catalogue, the JSON forms of actions, triggers and binding lists, labels and debug texts.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/actions.hpp"
#include "kelvra/json/debug_text.hpp"
#include "model/triggers.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/env.hpp"
#include "state_internal.hpp"

namespace json = kelvra::json;
using kelvra_1::engine::actions::Action;
using kelvra_1::engine::actions::Binding;
using kelvra_1::engine::actions::Bindings;
using kelvra_1::engine::actions::Triggers;

namespace {

// A value that cannot be written comes back as its error text, so the comparison in the calling
// test fails and prints the reason.
std::string compact(const auto& v) {
    auto s = json::write_compact(v);
    return s ? *s : "write failed: " + s.error().text();
}

// What reading `text` as an Action gives: its compact JSON, or the error text.
std::string read_action(std::string_view text) {
    // Success is written out again instead of being returned as an Action, so one table can state
    // both outcomes as plain text. The "ok " in front keeps a reading from passing for an error.
    auto a = json::read<Action>(text);
    return a ? "ok " + compact(*a) : a.error().text();
}

// The checks sit at the seams between groups and fit this layout: 8 global actions, Preview and
// QuickPlay taking turns for inputs 1 to 8 (entries 9 to 24), OverlayOff and Stinger taking turns
// for 1 to 8 (25 to 40), then ten entries for each of 8 inputs (41 to 120). That is 8 + 16 + 16 +
// 80 = 120, so a new entry shifts the numbers after it.
TEST(ActionCatalogue, HoldsTheFixedListInOrder) {
    const auto& list = Action::catalogue();
    // Stops the test on a wrong size, because the iterator ranges below reach up to begin() + 70
    // without a check of their own.
    ASSERT_EQ(list.size(), 120u);

    const std::vector<Action> globals{Action::Cut{},          Action::Auto{},         Action::FadeToBlack{},
                                      Action::ToggleRecord{}, Action::ToggleStream{}, Action::ToggleVavivOrozud{},
                                      Action::MasterMute{},   Action::ClearDrawing{}};
    EXPECT_EQ(std::vector<Action>(list.begin(), list.begin() + 8), globals);

    // 1-based entry numbers, as the settings dialog counts them.
    auto entry = [&](size_t n) { return list.at(n - 1); };
    EXPECT_EQ(entry(9), Action(Action::Preview{1}));
    EXPECT_EQ(entry(10), Action(Action::QuickPlay{1}));
    EXPECT_EQ(entry(24), Action(Action::QuickPlay{8}));
    EXPECT_EQ(entry(25), Action(Action::OverlayOff{1}));
    EXPECT_EQ(entry(26), Action(Action::Stinger{1}));
    EXPECT_EQ(entry(40), Action(Action::Stinger{8}));
    EXPECT_EQ(entry(120), Action(Action::OverlayToggle{4, 8}));

    // The ten entries of input 3.
    const std::vector<Action> input3{Action::NextItem{3},          Action::PreviousItem{3},
                                     Action::Play{3},              Action::Pause{3},
                                     Action::Restart{3},           Action::ToggleMute{3},
                                     Action::OverlayToggle{1, 3}, Action::OverlayToggle{2, 3},
                                     Action::OverlayToggle{3, 3}, Action::OverlayToggle{4, 3}};
    // Offset 60 is entry 61. The input blocks start at entry 41 with ten entries each, so input 3
    // begins at 41 + 2 * 10.
    EXPECT_EQ(std::vector<Action>(list.begin() + 60, list.begin() + 70), input3);
    EXPECT_EQ(entry(41), Action(Action::NextItem{1}));
    EXPECT_EQ(entry(47), Action(Action::OverlayToggle{1, 1}));

    // No entry twice, so a binding list shows each once.
    std::set<std::string> seen;
    // The compact JSON stands for the action, so the set needs no ordering on Action itself.
    // insert() reports false in `second` when the text was already there.
    for (const auto& a : list) EXPECT_TRUE(seen.insert(compact(a)).second) << compact(a);
    // The same list every time.
    EXPECT_EQ(&Action::catalogue(), &list);
}

TEST(ActionCatalogue, EveryEntryRoundTripsThroughABindingFile) {
    Bindings bindings;
    // The size is read before the push, so it is the index of the entry: the names run from
    // "Ctrl+0" to "Ctrl+119". With distinct names, a lost or swapped pair shows in the comparison
    // at the end.
    for (const auto& a : Action::catalogue()) bindings.push_back({"Ctrl+" + std::to_string(bindings.size()), a});

    auto text = json::write_pretty(bindings);
    ASSERT_TRUE(text) << text.error().text();
    auto path = kelvra::testing::test_home() / "shortcuts.json";
    ASSERT_TRUE(kelvra::files::write_atomic(path, *text));
    auto bytes = kelvra::files::read_all(path);
    ASSERT_TRUE(bytes);
    auto back = json::read<Bindings>(*bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, bindings);
}

// The form follows the payload: no number gives a bare string, one number an object with a single
// key, and two numbers an object whose value names its fields, slot before input.
TEST(ActionJson, WritesTheThreeForms) {
    EXPECT_EQ(compact(Action(Action::Cut{})), R"("Cut")");
    EXPECT_EQ(compact(Action(Action::Preview{3})), R"({"Preview":3})");
    EXPECT_EQ(compact(Action(Action::Stinger{8})), R"({"Stinger":8})");
    EXPECT_EQ(compact(Action(Action::OverlayToggle{1, 2})), R"({"OverlayToggle":{"slot":1,"input":2}})");
    auto pretty = json::write_pretty(Action(Action::OverlayToggle{1, 2}));
    ASSERT_TRUE(pretty);
    EXPECT_EQ(*pretty, "{\n  \"OverlayToggle\": {\n    \"slot\": 1,\n    \"input\": 2\n  }\n}");
}

// Reading accepts a little more than writing produces: null for an action without a number, fields
// in either order, and unknown fields, which are skipped whatever they hold. Each accepted case is
// written back in the one compact form.
TEST(ActionJson, ReadsOnlyTheseForms) {
    struct Case {
        const char* text;
        const char* want;  // "ok <compact form>" or the error text
    };
    // 18446744073709551615 is the largest value 64 unsigned bits hold, so it is read and one more
    // is refused. The columns are part of the contract: a bad number is reported at its last
    // character, so -1 in columns 13 and 14 gives 14. A missing field is reported at the inner
    // closing brace, and a repeated one at the end of its second key, before the value is read.
    const Case cases[] = {
        {R"({"Preview": 3})", R"(ok {"Preview":3})"},
        {R"({"Cut": null})", R"(ok "Cut")"},
        {R"({"OverlayToggle": {"input": 2, "slot": 1}})", R"(ok {"OverlayToggle":{"slot":1,"input":2}})"},
        {R"({"OverlayToggle": {"input": 2, "later": {"x": [1]}, "slot": 1}})",
         R"(ok {"OverlayToggle":{"slot":1,"input":2}})"},
        {R"({"ToggleMute": 18446744073709551615})", R"(ok {"ToggleMute":18446744073709551615})"},
        {R"("Preview")", "invalid type: unit variant, expected newtype variant at line 1 column 9"},
        {R"({"Cut": 3})", "invalid type: integer `3`, expected unit at line 1 column 9"},
        {R"({"Preview": -1})", "invalid value: integer `-1`, expected u64 at line 1 column 14"},
        {R"({"Preview": 1.5})", "invalid type: floating point `1.5`, expected u64 at line 1 column 15"},
        {R"({"Preview": "3"})", "invalid type: string \"3\", expected u64 at line 1 column 15"},
        {R"({"Preview": 18446744073709551616})",
         "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 32"},
        {R"("Jump")",
         "unknown variant `Jump`, expected one of `Cut`, `Auto`, `FadeToBlack`, `Preview`, `QuickPlay`, "
         "`OverlayToggle`, `OverlayOff`, `Stinger`, `ToggleRecord`, `ToggleStream`, `ToggleVavivOrozud`, "
         "`NextItem`, `PreviousItem`, `Play`, `Pause`, `Restart`, `ToggleMute`, `MasterMute`, `ClearDrawing` "
         "at line 1 column 6"},
        {R"({"OverlayToggle": {"input": 2}})", "missing field `slot` at line 1 column 30"},
        {R"({"OverlayToggle": {"slot": 2}})", "missing field `input` at line 1 column 29"},
        {R"({"OverlayToggle": {"slot": 1, "input": 2, "slot": 3}})", "duplicate field `slot` at line 1 column 48"},
        {R"({"Preview": 3, "Cut": null})", "invalid length 2, expected map with a single key at line 1 column 27"},
        {"3", "expected value at line 1 column 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(read_action(c.text), c.want) << c.text;
}

TEST(BindingJson, PairsOfExactlyTwo) {
    auto ok = json::read<Bindings>(R"([["Ctrl+K", "Cut"], ["note:1:60", {"Preview": 2}]])");
    ASSERT_TRUE(ok) << ok.error().text();
    EXPECT_EQ(*ok, (Bindings{{"Ctrl+K", Action::Cut{}}, {"note:1:60", Action::Preview{2}}}));

    struct Case {
        const char* text;
        // Null where only the refusal matters and the wording is left open.
        const char* error;
    };
    // A pair of the wrong length is reported at its closing bracket, once all items are counted:
    // the three-item pair ends at column 26. An object in place of a pair is refused at its
    // opening brace, column 2.
    const Case bad[] = {
        {R"([["Ctrl+K"]])", "invalid length 1, expected a tuple of size 2 at line 1 column 11"},
        {R"([["Ctrl+K", "Cut", "Auto"]])", "invalid length 3, expected a tuple of size 2 at line 1 column 26"},
        {R"([[]])", "invalid length 0, expected a tuple of size 2 at line 1 column 3"},
        {R"([{"name": "Ctrl+K", "action": "Cut"}])", "invalid type: map, expected a tuple of size 2 at line 1 column 2"},
        {R"([["Ctrl+K", "Nope"]])", nullptr},
        {R"([[7, "Cut"]])", nullptr},
    };
    for (const auto& c : bad) {
        auto r = json::read<Bindings>(c.text);
        // Has to stop the test, since error() is read from the result next.
        ASSERT_FALSE(r) << c.text;
        if (c.error) {
            EXPECT_EQ(r.error().text(), c.error) << c.text;
        }
    }
}

TEST(BindingJson, WritesPairsPrettyPrinted) {
    auto text = json::write_pretty(Bindings{{"Ctrl+K", Action::Cut{}}, {"F1", Action::Preview{1}}});
    ASSERT_TRUE(text);
    // The raw string is compared byte for byte: two spaces for each level, and no newline after
    // the last bracket. Its lines must stay at the left margin, as any indentation would become
    // part of the expected text.
    EXPECT_EQ(*text, R"([
  [
    "Ctrl+K",
    "Cut"
  ],
  [
    "F1",
    {
      "Preview": 1
    }
  ]
])");
    // A name that is not UTF-8 would make a file that does not read back.
    EXPECT_FALSE(json::write_pretty(Bindings{{"\xff", Action::Cut{}}}));
}

// Covers what reading forgives (missing lists, unknown members) and what it refuses (a member
// given twice), and that writing puts out all three lists even when they are empty.
TEST(TriggersJson, MembersAreOptionalOnceEachAndAlwaysWritten) {
    auto empty = json::read<Triggers>("{}");
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_EQ(*empty, Triggers{});
    EXPECT_EQ(compact(*empty), R"({"on_live":[],"on_off":[],"on_end":[]})");

    auto some = json::read<Triggers>(R"({"on_end": ["Cut"], "on_later": {"x": 1}, "on_live": [{"Preview": 2}]})");
    ASSERT_TRUE(some) << some.error().text();
    // The braces follow the member order on_live, on_off, on_end. Cut comes first in the text but
    // belongs to on_end, so it lands in the third list.
    EXPECT_EQ(*some, (Triggers{{Action::Preview{2}}, {}, {Action::Cut{}}}));
    EXPECT_EQ(compact(*some), R"({"on_live":[{"Preview":2}],"on_off":[],"on_end":["Cut"]})");

    auto twice = json::read<Triggers>(R"({"on_live": [], "on_off": [], "on_live": ["Cut"]})");
    ASSERT_FALSE(twice);
    // Column 39 is the end of the second "on_live" key. Neither list wins; the record is refused.
    EXPECT_EQ(twice.error().text(), "duplicate field `on_live` at line 1 column 39");

    // One bad action fails the whole record.
    auto bad = json::read<Triggers>(R"({"on_off": ["Cut", {"Preview": -2}]})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "invalid value: integer `-2`, expected u64 at line 1 column 33");
}

TEST(TriggersJson, RoundTripsThroughAFile) {
    // Slot 5, inputs 9 and 12 lie outside the catalogue, which stops at 4 slots and 8 inputs. The
    // JSON form sets no such limit, so they must survive the trip.
    Triggers t{{Action::Preview{1}, Action::OverlayToggle{5, 9}},
               {Action::FadeToBlack{}},
               {Action::Restart{2}, Action::ToggleMute{12}, Action::ClearDrawing{}}};
    auto text = json::write_pretty(t);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "on_live": [
    {
      "Preview": 1
    },
    {
      "OverlayToggle": {
        "slot": 5,
        "input": 9
      }
    }
  ],
  "on_off": [
    "FadeToBlack"
  ],
  "on_end": [
    {
      "Restart": 2
    },
    {
      "ToggleMute": 12
    },
    "ClearDrawing"
  ]
})");
    auto path = kelvra::testing::test_home() / "triggers.json";
    ASSERT_TRUE(kelvra::files::write_atomic(path, *text));
    // A failed file read turns into empty text, which is not JSON, so the assertion below catches
    // that failure as well.
    auto back = json::read<Triggers>(kelvra::files::read_all(path).value_or(""));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, t);
}

// The current language is set through a free function and outlives a test, so it is put to English
// on both sides. TearDown also runs after a failed assertion, so a test that switches to German
// cannot affect the next one.
class ActionLabel : public ::testing::Test {
protected:
    void SetUp() override { kelvra_i18n::detail::set_language("en"); }
    void TearDown() override { kelvra_i18n::detail::set_language("en"); }
};

TEST_F(ActionLabel, EnglishTextsWithNumbersPutIn) {
    struct Case {
        Action action;
        const char* label;
    };
    const Case cases[] = {
        {Action::Cut{}, "Cut"},
        {Action::Auto{}, "Auto"},
        {Action::FadeToBlack{}, "Fade to black"},
        {Action::Preview{3}, "Preview input 3"},
        {Action::QuickPlay{4}, "Put input 4 on air"},
        {Action::OverlayToggle{2, 5}, "Overlay 2: input 5"},
        {Action::OverlayOff{6}, "Overlay 6 off"},
        {Action::Stinger{7}, "Stinger 7"},
        {Action::ToggleRecord{}, "Record"},
        {Action::ToggleStream{}, "Go live"},
        {Action::ToggleVavivOrozud{}, "VavivOrozud"},
        {Action::NextItem{1}, "Next item of input 1"},
        {Action::PreviousItem{2}, "Previous item of input 2"},
        {Action::Play{10}, "Play input 10"},
        {Action::Pause{11}, "Pause input 11"},
        {Action::Restart{12}, "Restart input 12"},
        {Action::ToggleMute{13}, "Mute/unmute input 13"},
        {Action::MasterMute{}, "Mute master"},
        {Action::ClearDrawing{}, "Clear drawing"},
    };
    // One row for each of the 19 names listed in the "unknown variant" message above. The check
    // makes adding or dropping a row a deliberate change of this number too.
    static_assert(std::size(cases) == 19);
    for (const auto& c : cases) EXPECT_EQ(c.action.label(), c.label) << c.action.name();

    // Every catalogue entry has an English text with its numbers in, so no key shows in the dialog.
    for (const auto& a : Action::catalogue()) {
        auto label = a.label();
        // A brace left in the label is a placeholder that was not filled in, and "studio." is the
        // start of a text key shown in place of its text.
        EXPECT_EQ(label.find('{'), std::string::npos) << label;
        EXPECT_EQ(label.find("studio."), std::string::npos) << label;
    }
}

// The German table holds just two keys, so the fallback must work text by text: the overlay and
// auto labels come out in German while Preview and MasterMute, absent from the table, come out in
// English.
TEST_F(ActionLabel, CurrentLanguageFirstThenEnglish) {
    kelvra_i18n::detail::replace_table_for_tests(
        "de", {{"studio.action.overlay", "Überlagerung {slot}: Quelle {n}"}, {"studio.auto", "Automatisch"}});
    kelvra_i18n::detail::set_language("de");
    // Placeholders are filled by name: {slot} takes 2 and {n} takes 5.
    EXPECT_EQ(Action(Action::OverlayToggle{2, 5}).label(), "Überlagerung 2: Quelle 5");
    EXPECT_EQ(Action(Action::Auto{}).label(), "Automatisch");
    EXPECT_EQ(Action(Action::Preview{3}).label(), "Preview input 3");
    EXPECT_EQ(Action(Action::MasterMute{}).label(), "Mute master");
}

// The debug form differs from the JSON: names stand without quotes, a single number follows in
// parentheses, and two numbers appear as named fields.
TEST(ActionDebug, NameNumberAndFields) {
    using kelvra::debug::text;
    EXPECT_EQ(text(Action(Action::Cut{})), "Cut");
    EXPECT_EQ(text(Action(Action::Preview{3})), "Preview(3)");
    EXPECT_EQ(text(Action(Action::OverlayOff{8})), "OverlayOff(8)");
    EXPECT_EQ(text(Action(Action::OverlayToggle{1, 2})), "OverlayToggle { slot: 1, input: 2 }");
    EXPECT_EQ(text(Triggers{{Action::Cut{}, Action::Play{2}}, {}, {}}),
              "Triggers { on_live: [Cut, Play(2)], on_off: [], on_end: [] }");
    // A binding prints as a pair. Its name is quoted with inner quotes escaped, which keeps the
    // end of the name visible.
    EXPECT_EQ(text(Binding{"Ctrl+\"K\"", Action::Stinger{1}}), R"(("Ctrl+\"K\"", Stinger(1)))");
}

}  // namespace

// The studio window's messages as the log shows them, the automation script's format and the log's
// durations: pure functions.

#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "app/message.hpp"
#include "app/script.hpp"
#include "app/studio.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
namespace df = destination_field;
namespace ef = edit_field;
namespace sf = settings_field;

// Each row pairs one message with the exact text the log should show. Texts come out quoted with
// inner quotes and line breaks escaped, an optional path as Some(...) or None, and a message
// without fields as its bare name, such as Tick.
TEST(MessageText, NamesThePayloadInOrderWithTextsQuoted) {
    struct Case {
        Message message;
        std::string text;
    };
    const Case cases[] = {
        {msg::Tick{}, "Tick"},
        {msg::Preview{3}, "Preview(3)"},
        {msg::Overlay{2, 7}, "Overlay(2, 7)"},
        {msg::TBar{0.25f}, "TBar(0.25)"},
        {msg::DestinationChanged{1, df::Url{"rtmp://live.example/app"}},
         "DestinationChanged(1, Url(\"rtmp://live.example/app\"))"},
        {msg::DestinationChanged{0, df::Platform{settings::Platform::Twitch}}, "DestinationChanged(0, Platform(Twitch))"},
        {msg::EditChanged{ef::TemplateValue{"score", "2 \"to\" 1"}},
         "EditChanged(TemplateValue(\"score\", \"2 \\\"to\\\" 1\"))"},
        {msg::EditChanged{ef::Title{title_field::Headline{"line\nbreak"}}}, "EditChanged(Title(Headline(\"line\\nbreak\")))"},
        {msg::EditChanged{ef::LayerAdd{}}, "EditChanged(LayerAdd)"},
        {msg::StingerPicked{5, std::filesystem::path("/clips/a.mov")}, "StingerPicked(5, Some(\"/clips/a.mov\"))"},
        {msg::FilePicked{std::nullopt, true}, "FilePicked(None, true)"},
        {msg::ProjectPicked{std::filesystem::path("show.kelvra"), false}, "ProjectPicked(Some(\"show.kelvra\"), false)"},
        {msg::AddColor{{20, 40, 90, 255}}, "AddColor([20, 40, 90, 255])"},
        {msg::SidePanel{SidePanel::Alerts}, "SidePanel(Alerts)"},
        {msg::OpenWindow{OutWindow::MultiView}, "OpenWindow(MultiView)"},
        {msg::SettingsChanged{sf::Video{{1920, 1080, 50}}},
         "SettingsChanged(Video(VideoSettings { width: 1920, height: 1080, fps: 50 }))"},
        {msg::LearnShortcut{Action{Action::Preview{3}}}, "LearnShortcut(Preview(3))"},
        {msg::Language{kelvra_ui::language::Pick{"ar"}}, "Language(Pick(\"ar\"))"},
        {msg::WindowClosed{kelvra_ui::WindowId{4}}, "WindowClosed(Id(4))"},
    };
    // The comparison is on the whole string, so a changed field order, separator or number format
    // fails here, for instance 0.25f must read "0.25" with no trailing zeros.
    for (const auto& c : cases) EXPECT_EQ(debug_text(c.message), c.text);
}

// The same two values are planted in a plain key field, a password setting, query parameters and
// the user part of an address, because each of these reaches the log by a different message or
// position in the text.
TEST(MessageText, KeepsSecretsOut) {
    const std::string key = "live_8c1f9a", password = "hunter2";
    const Message cases[] = {
        msg::DestinationChanged{2, df::Key{key}},
        msg::SettingsChanged{sf::RemotePassword{password}},
        msg::CopyText{"http://192.168.1.20:8090/?key=" + password},
        msg::DestinationChanged{3, df::Url{"srt://ingest.example:9000?streamid=" + key + "&latency=200"}},
        msg::AddUrlChanged{"rtmp://user:" + password + "@host/app"},
        msg::EditChanged{ef::Url{"srt://host:9000?passphrase=" + password}},
    };
    // Absence alone would also hold for an empty text, so each case must show "***" as well, which
    // proves that the value was replaced and not that the message was dropped.
    for (const auto& m : cases) {
        const std::string text = debug_text(m);
        EXPECT_EQ(text.find(key), std::string::npos) << text;
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        EXPECT_NE(text.find("***"), std::string::npos) << text;
    }
    // The loop leaves the surrounding text open. These two lines fix it: a key is masked whole,
    // while in an address only the value after "key=" goes and the host and port stay readable.
    EXPECT_EQ(debug_text(msg::DestinationChanged{2, df::Key{key}}), "DestinationChanged(2, Key(\"***\"))");
    EXPECT_EQ(debug_text(msg::CopyText{"http://10.0.0.2:8090/?key=x"}), "CopyText(\"http://10.0.0.2:8090/?key=***\")");
}

TEST(MessageText, TheCutCountsCharactersNotBytes) {
    // With one byte per character the byte and character counts agree, so this is the baseline for
    // the wider cases below.
    const std::string ascii(70, 'a');
    EXPECT_EQ(first_chars(ascii, 60), std::string(60, 'a'));
    // 59 ASCII letters, then "é" (2 bytes) as the 60th character, then more.
    const std::string mixed = std::string(59, 'a') + "é€x";
    // The 60th character ends at byte 61, so a cut at 60 bytes would leave half of the "é" and
    // produce invalid UTF-8.
    EXPECT_EQ(first_chars(mixed, 60), std::string(59, 'a') + "é");
    // The 60th character is a 3-byte "€": kept whole, never cut inside.
    const std::string euro = std::string(59, 'b') + "€€";
    EXPECT_EQ(first_chars(euro, 60), std::string(59, 'b') + "€");
    EXPECT_EQ(first_chars("short", 60), "short");
    // A message whose text runs past 60 characters.
    const auto text = debug_text(msg::AddDevice{std::string(30, 'x') + "ÄÖÜäöüß" + std::string(30, 'y')});
    // The opening AddDevice(" takes 11 characters, the x run 30 and the seven umlaut letters 7,
    // which makes 48, so 12 of the 30 y fit before the limit of 60.
    EXPECT_EQ(first_chars(text, 60), "AddDevice(\"" + std::string(30, 'x') + "ÄÖÜäöüß" + std::string(12, 'y'));
}

TEST(Script, SplitsTrimsAndDropsEmptyPieces) {
    // White space is trimmed around each piece and the empty piece between the two semicolons
    // disappears instead of becoming a blank command.
    EXPECT_EQ(script::parse("open_add ; camera;; first_device"),
              (std::deque<std::string>{"open_add", "camera", "first_device"}));
    // Parsing only splits: an unknown word such as "bogus" and the number in "wait4" pass through
    // unchanged, and letter case is kept, as "Cut" shows.
    EXPECT_EQ(script::parse(" side_buses ; ;Cut;wait4;side_alerts;wait0;side_scopes;bogus;quit"),
              (std::deque<std::string>{"side_buses", "Cut", "wait4", "side_alerts", "wait0", "side_scopes", "bogus",
                                       "quit"}));
    // Unicode white space (a no-break space, an ideographic space) is trimmed too.
    EXPECT_EQ(script::parse("\u00A0cut\u3000;auto"), (std::deque<std::string>{"cut", "auto"}));
    EXPECT_TRUE(script::parse("").empty());
    EXPECT_TRUE(script::parse(" ; ;").empty());
    // One bad byte rejects the whole text, including the valid "cut" before it and "quit" after
    // it, so a damaged script never runs in part.
    EXPECT_TRUE(script::parse("cut;\xff;quit").empty());  // not UTF-8: no script at all
}

TEST(Script, WaitReadsAnUnsignedNumberElseFiveSeconds) {
    struct Case {
        std::string_view rest;
        std::uint64_t secs;
    };
    // The input is what follows the word "wait". One leading plus is accepted, but a space, a
    // minus, a second plus or a trailing letter makes the whole text count as no number, which
    // gives 5. Zero is a valid number and stays 0.
    const Case cases[] = {
        {"", 5}, {"10", 10}, {" 10", 5}, {"-1", 5}, {"+4", 4}, {"0", 0}, {"++4", 5}, {"4s", 5},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
        {"18446744073709551616", 5},  // past 64 bits: not such a number
    };
    for (const auto& c : cases) EXPECT_EQ(script::wait_seconds(c.rest), c.secs) << "wait" << c.rest;
}

// Adding a huge number of seconds to a time point would overflow the clock's signed count, so such
// a wait is clamped to the largest time point instead of wrapping into the past.
TEST(Script, AWaitPastTheClocksEndNeverEnds) {
    const auto now = std::chrono::steady_clock::now();
    EXPECT_EQ(script::after(now, 4), now + 4s);
    EXPECT_EQ(script::after(now, std::numeric_limits<std::uint64_t>::max()), std::chrono::steady_clock::time_point::max());
    // This value fits in 64 bits as seconds but not once converted to nanoseconds, where a signed
    // 64-bit count ends near 9.2 billion seconds. The limit therefore has to be checked against
    // the clock's range, not the integer's.
    EXPECT_EQ(script::after(now, 1'000'000'000'000ull), std::chrono::steady_clock::time_point::max());
}

TEST(DurationText, ReadsAsANumberWithItsUnit) {
    struct Case {
        std::chrono::nanoseconds d;
        std::string_view text;
    };
    // The largest unit that leaves at least 1 before the point is used, and trailing zeros are
    // dropped: 1500ms reads "1.5s", while 500ms stays in milliseconds. Zero has no such unit and
    // reads "0ns".
    const Case cases[] = {
        {312'400'000ns, "312.4ms"},    {250ms + 1ns, "250.000001ms"}, {500ms, "500ms"}, {1500ms, "1.5s"},
        {2s, "2s"},                    {80us, "80µs"},                {1'250ns, "1.25µs"}, {3ns, "3ns"},
        {0ns, "0ns"},
    };
    for (const auto& c : cases) EXPECT_EQ(duration_text(c.d), c.text);
}

}  // namespace
}  // namespace kelvra_1

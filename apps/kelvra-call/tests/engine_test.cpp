// The engine's state without a network: signal payloads, the slot snapshot, the reactions to server
// messages that need no guest pipeline, the slot cards, and building and dropping the engine.
#include <dirent.h>

#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "call/engine.hpp"
#include "call/payloads.hpp"
#include "call/signal_client.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace kelvra_2::call;
using kelvra::json::Value;
namespace msg = kelvra_call_signal;

// A write that fails yields "<unwritable>", so the string comparison fails with a visible text and
// an empty result is not dereferenced.
std::string text(const Value& v) {
    auto out = kelvra::json::write_compact(v);
    return out ? *out : std::string("<unwritable>");
}

// Bad JSON is recorded with EXPECT, since gtest's ASSERT macros need a function returning void.
// The caller then goes on with a default Value, so the message naming `s` is the one to read
// first.
Value parse(std::string_view s) {
    auto v = kelvra::json::read<Value>(s);
    EXPECT_TRUE(v) << s;
    return v ? *v : Value();
}

// The whole text is compared, so member order, null and number format are pinned along with the
// values. A new payload member has to land in its alphabetical place: "admitted" before "kind"
// before "name".
TEST(CallPayloads, HostPayloadsHaveSortedMembers) {
    EXPECT_EQ(text(payload::state(true, "Ana", false)),
              R"({"admitted":true,"kind":"state","name":"Ana","talkback":false})");
    // A missing name is written as null and the member stays, so a reader finds "name" in either
    // case.
    EXPECT_EQ(text(payload::state(false, std::nullopt, true)),
              R"({"admitted":false,"kind":"state","name":null,"talkback":true})");
    EXPECT_EQ(text(payload::quality(Quality::Low)), R"({"height":360,"kind":"quality","maxBitrate":600000})");
    EXPECT_EQ(text(payload::quality(Quality::Standard)), R"({"height":720,"kind":"quality","maxBitrate":2500000})");
    EXPECT_EQ(text(payload::quality(Quality::High)), R"({"height":1080,"kind":"quality","maxBitrate":6000000})");
    // The argument holds a real carriage return and newline. The raw string expects them as the
    // escapes \r and \n, which keeps the payload on one line.
    EXPECT_EQ(text(payload::offer("v=0\r\n")), R"({"kind":"offer","sdp":"v=0\r\n"})");
    // 4294967295 is the largest 32-bit unsigned value. It must not come out as -1, as it would
    // after a trip through a signed 32-bit integer.
    EXPECT_EQ(text(payload::ice("candidate:1 1 udp 1 10.77.0.1 5000 typ host", 4294967295u)),
              R"({"candidate":"candidate:1 1 udp 1 10.77.0.1 5000 typ host","kind":"ice","sdpMLineIndex":4294967295})");
    EXPECT_EQ(text(payload::mute()), R"({"kind":"mute"})");
}

// Guest input that is malformed gives no value or a default instead of an error. Each table row
// runs under SCOPED_TRACE, so a failure names the JSON that caused it.
TEST(CallPayloads, GuestPayloadsAreReadLeniently) {
    struct KindCase {
        const char* json;
        std::optional<std::string> kind;
    };
    for (const auto& c : std::vector<KindCase>{{R"({"kind":"answer"})", "answer"},
                                               {R"("answer")", std::nullopt},
                                               {R"(["kind","answer"])", std::nullopt},
                                               {R"({"sdp":"x"})", std::nullopt},
                                               {R"({"kind":7})", std::nullopt},
                                               {R"({"kind":null})", std::nullopt}}) {
        SCOPED_TRACE(c.json);
        auto k = payload::kind(parse(c.json));
        EXPECT_EQ(k ? std::optional<std::string>(std::string(*k)) : std::nullopt, c.kind);
    }

    struct IceCase {
        const char* json;
        std::optional<payload::Candidate> read;
    };
    // Only the candidate text is required, and it must be a string that is not empty. A missing,
    // negative, fractional or quoted index reads as 0. An index too large for 32 bits keeps its
    // low bits: 4294967297 is 2^32 + 1 and reads as 1.
    for (const auto& c : std::vector<IceCase>{
             {R"({"kind":"ice","candidate":"c1","sdpMLineIndex":1})", payload::Candidate{1, "c1"}},
             {R"({"kind":"ice","candidate":"c1"})", payload::Candidate{0, "c1"}},
             {R"({"kind":"ice","candidate":"c1","sdpMLineIndex":-1})", payload::Candidate{0, "c1"}},
             {R"({"kind":"ice","candidate":"c1","sdpMLineIndex":1.5})", payload::Candidate{0, "c1"}},
             {R"({"kind":"ice","candidate":"c1","sdpMLineIndex":"1"})", payload::Candidate{0, "c1"}},
             {R"({"kind":"ice","candidate":"c1","sdpMLineIndex":4294967297})", payload::Candidate{1, "c1"}},
             {R"({"kind":"ice","candidate":""})", std::nullopt},
             {R"({"kind":"ice","candidate":5})", std::nullopt},
             {R"({"kind":"ice"})", std::nullopt}}) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(payload::read_ice(parse(c.json)), c.read);
    }

    EXPECT_EQ(payload::read_answer(parse(R"({"kind":"answer","sdp":"v=0"})")), "v=0");
    EXPECT_EQ(payload::read_answer(parse(R"({"kind":"answer","sdp":1})")), std::nullopt);
    // Only the JSON literal true counts. The string "true", the number 1 and an absent member all
    // read as false, with no conversion between types.
    EXPECT_TRUE(payload::read_screen(parse(R"({"kind":"media","screen":true})")));
    EXPECT_FALSE(payload::read_screen(parse(R"({"kind":"media","screen":"true"})")));
    EXPECT_FALSE(payload::read_screen(parse(R"({"kind":"media","screen":1})")));
    EXPECT_FALSE(payload::read_screen(parse(R"({"kind":"media"})")));
}

// slot_info is handed the config, the talkback, the slot and the time, so this test needs no
// engine. The same `guest` is shown under several indices: name, feed, quality and volume follow
// the index, while unread and screen come from the Slot.
TEST(CallSnapshot, NamesTalkbackAndTimes) {
    CallConfig c = CallConfig::defaults();
    c.slot_settings[1].name = "Studio guest";
    c.slot_settings[2].feed = feed::Multiview{};
    c.slot_settings[2].quality = Quality::High;
    c.volumes[2] = 0.25f;
    // One reading of the clock serves for both the join times and the calls. That is why
    // connected_for can be compared with exactly 5 s below.
    const auto now = Clock::now();

    Slot empty;
    Slot guest;
    guest.guest_name = "Ana";
    guest.joined_at = now - std::chrono::seconds(5);
    guest.unread = 3;
    guest.admitted = true;  // without a peer the slot is not waiting, whatever `admitted` says
    guest.screen = true;
    Slot future;
    future.joined_at = now + std::chrono::seconds(5);

    // A slot has talkback only when it is switched on and aimed at that slot. With {true, 2} slot
    // 3 has none, and with {false, 2} neither has slot 2.
    const Talkback tb{true, 2};
    // Saved name and no guest: the saved name; no saved name and no guest: none; a guest: its name.
    EXPECT_EQ(slot_info(c, tb, empty, 1, now).name, "Studio guest");
    EXPECT_EQ(slot_info(c, tb, empty, 0, now).name, std::nullopt);
    EXPECT_EQ(slot_info(c, tb, guest, 0, now).name, "Ana");
    // Slot 1 has both a saved name and a guest called Ana, and the saved name wins.
    EXPECT_EQ(slot_info(c, tb, guest, 1, now).name, "Studio guest");

    const SlotInfo two = slot_info(c, tb, guest, 2, now);
    EXPECT_EQ(two.link, c.invite_link(2));
    EXPECT_EQ(two.saved_name, "");
    EXPECT_EQ(two.feed, ReturnFeed(feed::Multiview{}));
    EXPECT_EQ(two.quality, Quality::High);
    EXPECT_EQ(two.volume, 0.25f);
    EXPECT_TRUE(two.talkback);
    EXPECT_FALSE(slot_info(c, tb, guest, 3, now).talkback);
    EXPECT_FALSE(slot_info(c, Talkback{false, 2}, guest, 2, now).talkback);
    EXPECT_FALSE(two.waiting);
    EXPECT_EQ(two.unread, 3u);
    EXPECT_TRUE(two.screen);
    EXPECT_EQ(two.connected_for, std::chrono::seconds(5));
    // A join time 5 s ahead of `now` is reported as zero, not as a negative duration. Without any
    // join time there is no value at all, so zero and "nobody joined" stay distinct.
    EXPECT_EQ(slot_info(c, tb, future, 0, now).connected_for, std::chrono::nanoseconds(0));
    EXPECT_EQ(slot_info(c, tb, empty, 0, now).connected_for, std::nullopt);
    // No output exists yet, so no SRT address and no recording time.
    EXPECT_EQ(two.srt_url, std::nullopt);
    EXPECT_EQ(two.recording_for, std::nullopt);
}

// The hold needs two things, an admitted guest and `true` as the argument. The three slots cover
// both together, then each one missing.
TEST(CallSlots, AGuestWhoLeavesIsHeldOnlyWhenAdmitted) {
    Slot s;
    s.guest_name = "Ana";
    s.joined_at = Clock::now();
    s.screen = true;
    s.admitted = true;
    s.chat.push_back({"hi", "10:00", false});
    s.unread = 1;
    s.muted = true;
    // Read before the call, so it is a lower bound: a deadline set 120 s from any later reading
    // cannot fall below it. No upper bound is checked, which keeps a slow machine from failing the
    // test.
    auto before = Clock::now();
    (void)s.guest_left(true);
    EXPECT_EQ(s.guest_name, std::nullopt);
    EXPECT_EQ(s.joined_at, std::nullopt);
    EXPECT_FALSE(s.screen);
    EXPECT_FALSE(s.admitted);
    ASSERT_TRUE(s.keep_until);
    EXPECT_GE(*s.keep_until, before + std::chrono::seconds(120));
    // Chat, unread count and muting stay.
    EXPECT_EQ(s.chat.size(), 1u);
    EXPECT_EQ(s.unread, 1u);
    EXPECT_TRUE(s.muted);

    // `admitted` keeps its default here, so even `true` as the argument sets no deadline.
    Slot waiting;
    waiting.guest_name = "Bo";
    (void)waiting.guest_left(true);
    EXPECT_EQ(waiting.keep_until, std::nullopt);

    // The reverse case: the guest was admitted, but `false` as the argument suppresses the hold.
    Slot stopped;
    stopped.admitted = true;
    (void)stopped.guest_left(false);
    EXPECT_EQ(stopped.keep_until, std::nullopt);
}

// The engine gets no config writer, and start_network is not called. The tests pass messages
// straight to the functions that work on the shared state and read the result back through the
// engine.
class CallEngineTest : public ::testing::Test {
protected:
    CallEngine engine{CallConfig::defaults(), std::nullopt};
    // Must stay below `engine`: members are initialised in order of declaration, and this
    // reference is taken from the finished engine.
    Shared& shared = *engine.shared();
};

// The steps build on one another. The status left by the error is what the last check finds
// unchanged, and the chat line in slot 3 is part of the slots compared before and after that
// error.
TEST_F(CallEngineTest, ServerMessagesWithoutAGuestPipeline) {
    EXPECT_EQ(engine.status(), ServerStatus(status::Offline{}));
    handle_server_message(shared, msg::ServerMessage{msg::ServerMessage::HostReady{}});
    EXPECT_EQ(engine.status(), ServerStatus(status::Online{}));

    handle_server_message(shared, msg::ServerMessage{msg::ServerMessage::Chat{3, "hello host"}});
    auto chat = engine.chat(3);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].text, "hello host");
    EXPECT_FALSE(chat[0].from_host);
    // Accepts 00:00 to 23:59 with both digits of the hour. The actual time is not compared, since
    // the minute could change during the test.
    EXPECT_TRUE(std::regex_match(chat[0].time, std::regex("([01][0-9]|2[0-3]):[0-5][0-9]"))) << chat[0].time;
    EXPECT_EQ(engine.slots()[3].unread, 1u);

    // A slot past the last changes nothing.
    handle_server_message(shared, msg::ServerMessage{msg::ServerMessage::Chat{8, "nowhere"}});
    for (const auto& info : engine.slots()) EXPECT_LE(info.unread, 1u);

    // An error only sets the status text.
    const auto slots_before = engine.slots();
    handle_server_message(shared, msg::ServerMessage{msg::ServerMessage::Error{"room-taken"}});
    EXPECT_EQ(engine.status(), ServerStatus(status::Error{"room-taken"}));
    EXPECT_EQ(engine.slots(), slots_before);

    // Messages meant for guests are ignored.
    handle_server_message(shared, msg::ServerMessage{msg::ServerMessage::Kicked{}});
    EXPECT_EQ(engine.status(), ServerStatus(status::Error{"room-taken"}));
}

TEST_F(CallEngineTest, MessagesForTheServerAreDroppedWhileNotConnected) {
    // Nothing to deliver to, and nothing waits or fails.
    send_server(shared, msg::ClientMessage{msg::ClientMessage::Chat{0, "lost"}});
    send_payload(shared, 0, payload::mute());
    send_state(shared, 0);
    // There is no result to compare: returning from the three calls is the whole test. An
    // exception would fail it, and a call that waits would hang it.
    SUCCEED();
}

TEST(CallCards, TheCardIsTheSlotTitleOverTheDarkBackground) {
    const auto card = placeholder(0, 1280, 720);
    ASSERT_EQ(card->width, 1280u);
    ASSERT_EQ(card->height, 720u);
    // Four bytes per pixel and rows without padding. For (1279, 719) the offset is (719 * 1280 +
    // 1279) * 4 = 3686396, the start of the last pixel in 3686400 bytes. Widening to size_t comes
    // before the multiplication.
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = card->data.data() + (std::size_t{y} * card->width + x) * 4;
        return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(px(0, 0), (std::array<std::uint8_t, 4>{18, 20, 26, 255}));
    EXPECT_EQ(px(1279, 719), (std::array<std::uint8_t, 4>{18, 20, 26, 255}));
    // The centred title's white text lies somewhere in the middle band.
    bool bright = false;
    // The background's red and green are 18 and 20, so a pixel with both over 200 cannot be
    // background. The search ends at the first hit and relies on no exact glyph position, which
    // would vary with the font.
    for (std::uint32_t y = 260; y < 460 && !bright; ++y)
        for (std::uint32_t x = 200; x < 1080 && !bright; ++x) bright = px(x, y)[0] > 200 && px(x, y)[1] > 200;
    EXPECT_TRUE(bright);
    // Each slot has its own headline.
    EXPECT_NE(placeholder(1, 1280, 720)->data, card->data);
    const auto hd = placeholder(7, 1920, 1080);
    EXPECT_EQ(hd->width, 1920u);
    EXPECT_EQ(hd->height, 1080u);
}

// Names of this process's threads that start with "call-", read from /proc, so it works on Linux
// only. A thread may end between the listing and the open; its name then stays empty and is
// skipped.
std::vector<std::string> call_threads() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d)) {
            // Skips "." and "..", which are not thread ids.
            if (e->d_name[0] == '.') continue;
            std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
            std::string name;
            std::getline(f, name);
            if (name.starts_with("call-")) names.push_back(name);
        }
        ::closedir(d);
    }
    return names;
}

TEST(CallEngineLife, CardsFollowTheOutputSizeAndNoThreadOutlivesTheEngine) {
    CallConfig c = CallConfig::defaults();
    c.full_hd = true;
    {
        CallEngine engine(c, std::nullopt);
        // This lock lasts to the end of the block. Being declared after the engine, it is released
        // before the engine's destructor runs.
        auto slots = engine.shared()->slots.lock();
        ASSERT_EQ(slots->size(), kSlots);
        for (const auto& s : *slots) {
            EXPECT_EQ(s.card->width, 1920u);
            EXPECT_EQ(s.card->height, 1080u);
        }
        // Without a source being set there is already a return input, while the microphone input
        // stays empty.
        EXPECT_TRUE(*engine.shared()->return_input.lock());
        EXPECT_FALSE(*engine.shared()->mic_input.lock());
    }
    {
        CallConfig relay = CallConfig::defaults();
        relay.mode = ServerMode::Relay;
        relay.relay_url = "http://127.0.0.1:1";  // nothing listens there: the client retries
        CallEngine engine(relay, std::nullopt);
        engine.start_network();
        EXPECT_EQ(engine.status(), ServerStatus(status::Connecting{}));
        // Shows that the "call-" prefix does find the engine's threads. Without this, the check
        // for none after the block could pass simply because no name ever matched.
        EXPECT_TRUE(kelvra::testing::wait_until([] { return !call_threads().empty(); }, std::chrono::seconds(5)));
    }
    // The block above has destroyed the engine by now. The list is polled and not read once, as an
    // ending thread may still be listed for a moment.
    EXPECT_TRUE(kelvra::testing::wait_until([] { return call_threads().empty(); }, std::chrono::seconds(5)));
}

TEST(CallEngineChat, AGuestsLinesKeepTheNewestThousandAndCountEveryOne) {
    CallEngine engine(CallConfig::defaults(), std::nullopt);
    for (int i = 0; i < 1200; ++i)
        handle_server_message(*engine.shared(), kelvra_call_signal::ServerMessage{kelvra_call_signal::ServerMessage::Chat{
                                                    2, "line " + std::to_string(i)}});
    const auto chat = engine.chat(2);
    ASSERT_EQ(chat.size(), kChatLines);
    EXPECT_EQ(chat.front().text, "line 200");
    EXPECT_EQ(chat.back().text, "line 1199");
    EXPECT_EQ(engine.slots()[2].unread, 1200u);
}

}  // namespace

// Guests on real WebRTC connections to the engine's own Local server, inside a namespace of its own
// (bridge 10.77.0.1/24, see CMakeLists.txt): scripted test guests and headless Chromium on the guest
// page. The offer, the connection, both directions of picture and sound, restarts and their spacing,
// live quality, concurrent rebuilds and what a hundred rebuilds leave behind.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include <fmt/format.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "call/engine.hpp"
#include "kelvra/testing/devtools.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/line_child.hpp"
#include "kelvra/testing/media.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

using namespace kelvra_2::call;
using namespace std::chrono_literals;
using kelvra::testing::LineChild;
using kelvra::testing::wait_until;
using kelvra_2::peer::PeerState;
namespace peer = kelvra_2::peer;
using nlohmann::json;

constexpr auto kLimit = 20s;  // only keeps a broken build from hanging

#define NEEDS_NAMESPACE() \
    if (!std::getenv("KELVRA_CALL_NETNS")) GTEST_SKIP() << "runs only inside its namespace"

// What a guest printed, for failure messages.
std::string dump(const LineChild& child) {
    std::string out;
    for (const auto& l : child.lines()) out += l.substr(0, 300) + "\n";
    return out;
}

json parse(const std::string& line) { return json::parse(line, nullptr, false); }

// A guest's output line carrying a host payload of this kind.
auto payload_of(const std::string& kind) {
    return [kind](const std::string& line) {
        const json j = parse(line);
        return j.contains("recv") && j["recv"].value("type", "") == "signal" &&
               j["recv"]["payload"].value("kind", "") == kind;
    };
}

auto event_of(const std::string& event) {
    return [event](const std::string& line) { return parse(line).value("event", "") == event; };
}

// A copy of the samples a recorder sink got, and its last picture.
struct Recorder {
    std::mutex lock;
    std::vector<float> samples;
    FramePtr picture;
    peer::Sink sink() {
        return [this](const FramePtr& f, std::span<const float> s) {
            std::lock_guard l(lock);
            picture = f;
            samples.insert(samples.end(), s.begin(), s.end());
        };
    }
};

class CallGuests : public ::testing::Test {
protected:
    void SetUp() override {
        NEEDS_NAMESPACE();
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        CallConfig c = CallConfig::defaults();
        c.mode = ServerMode::Local;
        c.port = 8443;
        c.waiting_room = true;
        config_ = c;
        engine_ = std::make_unique<CallEngine>(c, std::nullopt);
        engine_->start_network();
        ASSERT_TRUE(wait_until([&] { return engine_->status() == ServerStatus{status::Online{}}; }, kLimit));
    }

    std::unique_ptr<LineChild> guest(std::uint8_t slot, const std::string& size, const std::string& colour,
                                     int freq) {
        auto child = LineChild::start({KELVRA_TEST_GUEST, "--url", "ws://127.0.0.1:8444/ws", "--room", config_.room,
                                       "--slot", std::to_string(slot), "--token", config_.tokens[slot], "--size",
                                       size, "--colour", colour, "--freq", std::to_string(freq), "--picture",
                                       (dir_ / fmt::format("return{}.ppm", slot)).string(), "--sound",
                                       sound_file(slot).string()});
        EXPECT_TRUE(child) << child.error().text();
        return child ? std::move(*child) : nullptr;
    }

    std::filesystem::path sound_file(std::uint8_t slot) const { return dir_ / fmt::format("return{}.f32", slot); }

    std::shared_ptr<peer::Peer> peer_of(std::uint8_t slot) { return (*engine_->shared()->slots.lock())[slot].peer; }

    std::optional<PeerState> state_of(std::uint8_t slot) { return engine_->slots()[slot].state; }

    CallConfig config_;
    std::filesystem::path dir_ = kelvra::testing::temp_dir("call-guests");
    std::unique_ptr<CallEngine> engine_;
};

TEST_F(CallGuests, AGuestConnectsAndPicturesAndSoundFlowBothWays) {
    auto a = guest(0, "640x480", "00ff00", 440);
    ASSERT_TRUE(a);
    // Waiting room on: not admitted, the Standard quality asked for, an offer answered.
    auto state = a->wait_line(payload_of("state"), 0, kLimit);
    ASSERT_TRUE(state);
    EXPECT_EQ(parse(state->second)["recv"]["payload"]["admitted"], false);
    auto quality = a->wait_line(payload_of("quality"), 0, kLimit);
    ASSERT_TRUE(quality);
    EXPECT_EQ(parse(quality->second)["recv"]["payload"], json::parse(R"({"height":720,"kind":"quality","maxBitrate":2500000})"));
    ASSERT_TRUE(a->wait_line(event_of("answer"), 0, kLimit)) << dump(*a);

    // A reconnect: a fresh offer of VP8 and Opus both ways, candidates after it, and a connection.
    const std::size_t mark = a->count();
    engine_->reconnect(0);
    auto offer = a->wait_line(payload_of("offer"), mark, kLimit);
    ASSERT_TRUE(offer);
    const std::string sdp = parse(offer->second)["recv"]["payload"]["sdp"];
    EXPECT_NE(sdp.find("a=rtpmap:96 VP8/90000"), std::string::npos) << sdp;
    EXPECT_TRUE(std::regex_search(sdp, std::regex("a=rtpmap:111 (OPUS|opus)/48000"))) << sdp;
    EXPECT_EQ(kelvra::testing::count(sdp, "a=sendrecv"), 2u);
    EXPECT_NE(sdp.find("a=group:BUNDLE"), std::string::npos);
    EXPECT_TRUE(a->wait_line(payload_of("ice"), offer->first, kLimit));
    ASSERT_TRUE(a->wait_line(event_of("answer"), offer->first, kLimit));
    ASSERT_TRUE(wait_until([&] { return state_of(0) == PeerState::Connected; }, kLimit))
        << "slot 0 never connected";
    ASSERT_TRUE(a->wait_line(
        [](const std::string& l) { return parse(l).value("state", "") == "connected"; }, offer->first, kLimit));

    // The guest's 640×480 picture, scaled into 1280×720 with its aspect kept: bars left and right.
    auto media = peer_of(0)->media();
    ASSERT_TRUE(wait_until([&] { return media->frame.get() != nullptr; }, kLimit));
    EXPECT_EQ(*media->video_size.lock(), (std::pair<std::uint32_t, std::uint32_t>{640, 480}));
    ASSERT_TRUE(wait_until(
        [&] {
            FramePtr f = media->frame.get();
            const auto* px = f->data.data() + (std::size_t{360} * f->width + 640) * 4;
            return px[1] > 200 && px[0] < 60 && px[2] < 60;
        },
        kLimit));
    FramePtr frame = media->frame.get();
    ASSERT_EQ(frame->width, 1280u);
    ASSERT_EQ(frame->height, 720u);
    const auto* bar = frame->data.data() + (std::size_t{360} * frame->width + 60) * 4;
    EXPECT_LT(bar[0] + bar[1] + bar[2], 30) << "no bar left of a 4:3 picture";

    // The waiting guest gets the waiting-room picture and silence back.
    ASSERT_TRUE(a->wait_line(
        [](const std::string& l) {
            const json j = parse(l);
            return j.value("event", "") == "picture" && j["width"] == 1280 && j["height"] == 720 &&
                   std::abs(j["centre"][0].get<int>() - 18) < 12 && std::abs(j["centre"][2].get<int>() - 26) < 12;
        },
        mark, kLimit))
        << "no waiting-room picture";
    auto sound = a->wait_line(event_of("sound"), a->count(), kLimit);
    ASSERT_TRUE(sound);
    EXPECT_LT(parse(sound->second)["peak"].get<double>(), 0.01);

    // Its tone reaches the mixer: the level moves while it waits; admitted, its own sound is the tone.
    ASSERT_TRUE(wait_until([&] { return engine_->slots()[0].level.first > 0.05f; }, kLimit));
    Recorder own;
    {
        auto slots = engine_->shared()->slots.lock();
        (*slots)[0].admitted = true;
        (*slots)[0].srt = own.sink();
    }
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard l(own.lock);
        return own.samples.size() >= 48000 * 2;
    }, kLimit));
    {
        std::lock_guard l(own.lock);
        const std::vector<float> tail(own.samples.end() - 48000, own.samples.end());
        const double at440 = kelvra::testing::band_energy(tail, 2, 48000, 440);
        const double at700 = kelvra::testing::band_energy(tail, 2, 48000, 700);
        EXPECT_GT(at440, 1e-4);
        EXPECT_GT(at440, 100 * at700);
    }
    engine_->shared()->slots.lock()->at(0).srt = nullptr;

    // Statistics once connected: the guest's picture size and data both ways.
    ASSERT_TRUE(wait_until(
        [&] {
            const auto st = engine_->slots()[0].stats;
            return st && st->kbps_in > 0 && st->kbps_out > 0;
        },
        kLimit));
    EXPECT_EQ(engine_->slots()[0].stats->video_size, (peer::VideoSize{640, 480}));

    // Quality Low: saved, asked of the guest, and the guest decodes 640×360 with no new offer.
    const std::size_t before = a->count();
    engine_->set_quality(0, Quality::Low);
    EXPECT_EQ(engine_->config().slot_settings[0].quality, Quality::Low);
    auto low = a->wait_line(payload_of("quality"), before, kLimit);
    ASSERT_TRUE(low);
    EXPECT_EQ(parse(low->second)["recv"]["payload"], json::parse(R"({"height":360,"kind":"quality","maxBitrate":600000})"));
    EXPECT_TRUE(a->wait_line(
        [](const std::string& l) {
            const json j = parse(l);
            return j.value("event", "") == "picture" && j["width"] == 640 && j["height"] == 360;
        },
        before, kLimit));
    EXPECT_FALSE(a->wait_line(payload_of("offer"), before, 10ms));
}

TEST_F(CallGuests, RestartsAreSpacedAndEachOfferHasNewCredentials) {
    auto a = guest(0, "320x240", "0000ff", 700);
    ASSERT_TRUE(a);
    auto first = a->wait_line(event_of("answer"), 0, kLimit);
    ASSERT_TRUE(first);
    const std::string ufrag = parse(first->second)["ufrag"];
    const auto started = engine_->shared()->slots.lock()->at(0).peer_started;

    // Within 3 s of the peer's start a restart is dropped; after it, a new peer and offer follow. A busy
    // machine may deliver the first request late, and then it is honoured; either way a new start lies
    // more than 3 s after the one before.
    const auto peer_started = [&] { return engine_->shared()->slots.lock()->at(0).peer_started; };
    std::this_thread::sleep_until(started + 2s);
    std::size_t mark = a->count();
    a->send("restart");
    ASSERT_TRUE(a->wait_line([](const std::string& l) { return parse(l).value("done", "") == "restart"; }, mark));
    std::this_thread::sleep_for(500ms);
    const auto after_first = peer_started();
    if (after_first == started) EXPECT_FALSE(a->wait_line(payload_of("offer"), mark, 10ms));
    else EXPECT_GT(after_first - started, 3s);

    std::this_thread::sleep_until(after_first + 4s);
    mark = a->count();
    a->send("restart");
    auto second = a->wait_line(event_of("answer"), mark, kLimit);
    ASSERT_TRUE(second) << dump(*a);
    EXPECT_NE(parse(second->second)["ufrag"], ufrag);
    EXPECT_GT(peer_started() - after_first, 3s);
    EXPECT_TRUE(wait_until([&] { return state_of(0) == PeerState::Connected; }, kLimit));
}

TEST_F(CallGuests, ConcurrentRebuildsKeepThePeerTheGuestAnswered) {
    auto a = guest(0, "320x240", "ff0000", 440);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->wait_line(event_of("answer"), 0, kLimit)) << dump(*a);
    const std::size_t mark = a->count();
    engine_->reconnect(0);
    engine_->reconnect(0);
    // The guest answers every offer it gets (a peer replaced before it offered sends none) and keeps
    // the newest connection; the peer kept is the one that made it.
    ASSERT_TRUE(a->wait_line(event_of("answer"), mark, kLimit)) << dump(*a);
    ASSERT_TRUE(wait_until([&] { return state_of(0) == PeerState::Connected; }, kLimit));
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(state_of(0), PeerState::Connected);
    EXPECT_TRUE(a->wait_line(
        [](const std::string& l) { return parse(l).value("state", "") == "connected"; }, mark, kLimit));
}

TEST_F(CallGuests, WithoutWebrtcbinARebuildFailsWithTheReasonAndQualityStillReachesTheGuest) {
    kelvra::testing::LogCapture log;
    auto a = guest(2, "320x240", "ff0000", 440);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->wait_line(event_of("answer"), 0, kLimit)) << dump(*a);
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, "webrtcbin");
    ASSERT_TRUE(feature);
    gst_registry_remove_feature(registry, feature);
    engine_->reconnect(2);
    const bool failed = wait_until([&] { return std::holds_alternative<status::Error>(engine_->status()); }, kLimit);
    gst_registry_add_feature(registry, feature);
    ASSERT_TRUE(failed);

    EXPECT_FALSE(peer_of(2));
    const std::string text = std::get<status::Error>(engine_->status()).text;
    EXPECT_TRUE(text.starts_with("WebRTC pipeline (is gstreamer1.0-nice installed?): ")) << text;
    EXPECT_NE(log.text().find("guest 2: " + text), std::string::npos) << log.text();

    // No peer: the quality is saved and the guest is asked all the same.
    const std::size_t mark = a->count();
    engine_->set_quality(2, Quality::High);
    EXPECT_EQ(engine_->config().slot_settings[2].quality, Quality::High);
    auto high = a->wait_line(payload_of("quality"), mark, kLimit);
    ASSERT_TRUE(high);
    EXPECT_EQ(parse(high->second)["recv"]["payload"], json::parse(R"({"height":1080,"kind":"quality","maxBitrate":6000000})"));
}

// The guest page in Chromium, from the engine's own HTTPS server, with fake camera and microphone.
TEST_F(CallGuests, AChromiumGuestConnectsAndItsPictureAndToneArrive) {
    auto flags = kelvra::testing::fake_media_flags();
    flags.push_back("--ignore-certificate-errors");
    flags.push_back("--disable-features=WebRtcHideLocalIpsWithMdns");
    kelvra::testing::Browser browser({.flags = flags});
    browser.navigate(config_.invite_link(0));
    const std::string get = "document.getElementById";
    ASSERT_TRUE(browser.wait_for(get + "('camSel').options.length > 0 && " + get + "('micSel').options.length > 0"));
    browser.eval(get + "('joinBtn').click()");
    ASSERT_TRUE(wait_until([&] { return peer_of(0) != nullptr; }, kLimit));
    ASSERT_TRUE(wait_until([&] { return state_of(0) == PeerState::Connected; }, kLimit));
    EXPECT_TRUE(browser.wait_for("pc && pc.connectionState === 'connected'"));
    auto media = peer_of(0)->media();
    ASSERT_TRUE(wait_until([&] { return media->frame.get() != nullptr && media->video_size.lock()->has_value(); },
                           kLimit));
    // Chromium's fake microphone beeps: the guest's level moves.
    EXPECT_TRUE(wait_until([&] { return engine_->slots()[0].level.first > 0.01f; }, kLimit));
}

TEST_F(CallGuests, OperatorCommandsReachTheGuests) {
    auto a = guest(0, "320x240", "ff0000", 440);
    auto b = guest(1, "320x240", "0000ff", 700);
    ASSERT_TRUE(a && b);
    ASSERT_TRUE(a->wait_line(event_of("answer"), 0, kLimit)) << dump(*a);
    ASSERT_TRUE(b->wait_line(event_of("answer"), 0, kLimit)) << dump(*b);
    const auto state_payload = [](const std::string& key, const json& value) {
        return [key, value](const std::string& l) {
            const json j = parse(l);
            return j.contains("recv") && j["recv"].value("type", "") == "signal" &&
                   j["recv"]["payload"].value("kind", "") == "state" && j["recv"]["payload"][key] == value;
        };
    };

    // Rename: control characters dropped, 40 kept before the trim, the guest told; empty shows its own.
    struct Case {
        std::string given, stored;
    };
    const std::string fifty(50, 'n');
    for (const Case& c : {Case{"  Word\a ", "Word"}, Case{fifty, std::string(40, 'n')},
                          Case{std::string(38, ' ') + "abcdef", "ab"}, Case{"\x01\x1f\x7f", ""}}) {
        const std::size_t mark = a->count();
        engine_->rename(0, c.given);
        EXPECT_EQ(engine_->config().slot_settings[0].name, c.stored) << c.given;
        const json shown = c.stored.empty() ? json("Test guest") : json(c.stored);
        EXPECT_TRUE(a->wait_line(state_payload("name", shown), mark, kLimit)) << c.given;
    }
    EXPECT_EQ(engine_->slots()[0].name, "Test guest");

    // Chat: blanks send nothing; a line reaches the guest and stays; with nobody there it stays too.
    engine_->send_chat(0, "   \n ");
    EXPECT_TRUE(engine_->chat(0).empty());
    std::size_t mark = a->count();
    engine_->send_chat(0, "hi");
    auto line = a->wait_line(
        [](const std::string& l) { return parse(l).contains("recv") && parse(l)["recv"].value("type", "") == "chat"; },
        mark, kLimit);
    ASSERT_TRUE(line);
    EXPECT_EQ(parse(line->second)["recv"], json::parse(R"({"type":"chat","slot":0,"text":"hi"})"));
    ASSERT_EQ(engine_->chat(0).size(), 1u);
    EXPECT_TRUE(engine_->chat(0)[0].from_host);
    engine_->send_chat(6, "anyone?");
    EXPECT_EQ(engine_->chat(6).size(), 1u);

    // Let in: the waiting guest hears it is admitted.
    EXPECT_TRUE(engine_->slots()[0].waiting);
    std::size_t let_in = a->count();
    engine_->accept(0);
    EXPECT_TRUE(a->wait_line(state_payload("admitted", true), let_in, kLimit));
    EXPECT_FALSE(engine_->slots()[0].waiting);

    // Talkback moved from B to A: B hears it has lost it, A that it has it.
    const std::size_t mark_a = a->count(), mark_b = b->count();
    engine_->set_talkback(true, 1);
    EXPECT_TRUE(b->wait_line(state_payload("talkback", true), mark_b, kLimit));
    engine_->set_talkback(true, 0);
    EXPECT_TRUE(b->wait_line(state_payload("talkback", false), mark_b, kLimit));
    EXPECT_TRUE(a->wait_line(state_payload("talkback", true), mark_a, kLimit));
    EXPECT_TRUE(engine_->slots()[0].talkback);

    // Kick: the guest is dropped by the server, the slot forgets it with no hold, talkback ends.
    mark = a->count();
    engine_->kick(0);
    EXPECT_TRUE(a->wait_line(
        [](const std::string& l) { return parse(l).contains("recv") && parse(l)["recv"].value("type", "") == "kicked"; },
        mark, kLimit))
        << dump(*a);
    EXPECT_FALSE(peer_of(0));
    EXPECT_FALSE(engine_->shared()->slots.lock()->at(0).keep_until);
    EXPECT_FALSE(engine_->slots()[0].talkback);
    EXPECT_EQ(engine_->chat(0).size(), 1u);
    // Reject: the guest is told it was turned away.
    mark = b->count();
    engine_->kick(1, true);
    EXPECT_TRUE(b->wait_line(
        [](const std::string& l) { return parse(l).contains("recv") && parse(l)["recv"].value("type", "") == "rejected"; },
        mark, kLimit))
        << dump(*b);
    EXPECT_FALSE(peer_of(1));
}

}  // namespace

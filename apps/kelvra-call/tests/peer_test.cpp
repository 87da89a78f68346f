// The guest peer's own parts on real GStreamer elements: the ICE settings, the offer a new peer sends,
// live quality changes, unusable answers, and start_peer's storing rules.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <regex>

#include "call/engine.hpp"
#include "call/mixer.hpp"
#include "call/payloads.hpp"
#include "call/signal_client.hpp"
#include "kelvra/call_signal/helpers.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"
#include "peer/peer.hpp"

namespace {

using namespace kelvra_2::call;
using namespace kelvra_2::peer;
using namespace std::chrono_literals;

TEST(CallPeerIce, StunOnceAndTurnWithEncodedCredentials) {
    const std::vector<IceServer> servers{
        {{"stun://stun.example.net:19302", "stun:second.example.net:3478"}, std::nullopt, std::nullopt},
        {{"stun:third.example.net:3478"}, std::nullopt, std::nullopt},
        {{"turn:turn.example.net:3478?transport=tcp", "turns://secure.example.net:5349", "http://no.example.net"},
         "host@studio",
         "pa:ss%word"},
        {{"turn:bare.example.net"}, std::nullopt, std::nullopt},
    };
    const IceSettings got = ice_settings(servers);
    EXPECT_EQ(got.stun, "stun://stun.example.net:19302");
    EXPECT_EQ(got.turn, (std::vector<std::string>{
                            "turn://host%40studio:pa%3Ass%25word@turn.example.net:3478?transport=tcp",
                            "turns://host%40studio:pa%3Ass%25word@secure.example.net:5349",
                            "turn://:@bare.example.net",
                        }));
    // With or without slashes after the scheme, the same server.
    EXPECT_EQ(ice_settings({{{"stun:a.example.net:1"}, std::nullopt, std::nullopt}}).stun, "stun://a.example.net:1");
    EXPECT_EQ(ice_settings({{{"stun:////a.example.net:1"}, std::nullopt, std::nullopt}}).stun, "stun://a.example.net:1");
}

// Payloads a peer sent, in order.
struct Sent {
    std::mutex mutex;
    std::vector<std::pair<std::uint8_t, kelvra::json::Value>> payloads;
    PayloadSender sender() {
        return [this](std::uint8_t slot, kelvra::json::Value p) {
            std::lock_guard lock(mutex);
            payloads.emplace_back(slot, std::move(p));
        };
    }
    std::optional<std::string> offer() {
        std::lock_guard lock(mutex);
        for (const auto& [slot, p] : payloads)
            if (payload::kind(p) == "offer") return *p.find("sdp")->as_string();
        return std::nullopt;
    }
};

class CallPeer : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    }
};

TEST_F(CallPeer, ANewPeerOffersVp8AndOpusBothWays) {
    Sent sent;
    auto peer = Peer::start(3, Quality::Standard, kelvra_call_signal::default_ice_servers(), 1280, 720,
                            sent.sender());
    ASSERT_TRUE(peer) << peer.error().text();
    // webrtcbin offers once caps reach it, so pictures and sound flow as the mixer sends them.
    const auto frame = std::make_shared<const kelvra_media::frame::Frame>(
        kelvra_media::frame::Frame::solid(1280, 720, 0xff202020));
    const std::vector<float> block(kBlock, 0.0f);
    ASSERT_TRUE(kelvra::testing::wait_until(
        [&] {
            (*peer)->push(frame, block);
            return sent.offer().has_value();
        },
        10s, 33ms));
    const std::string sdp = *sent.offer();
    EXPECT_NE(sdp.find("a=rtpmap:96 VP8/90000"), std::string::npos) << sdp;
    EXPECT_TRUE(std::regex_search(sdp, std::regex("a=rtpmap:111 (OPUS|opus)/48000"))) << sdp;
    EXPECT_EQ(kelvra::testing::count(sdp, "a=sendrecv"), 2u) << sdp;
    EXPECT_NE(sdp.find("a=group:BUNDLE"), std::string::npos);
    EXPECT_EQ(sent.payloads.front().first, 3);
    EXPECT_EQ((*peer)->state(), PeerState::Connecting);
}

TEST_F(CallPeer, QualityChangesLiveAndABadAnswerChangesNothing) {
    kelvra::testing::LogCapture log;
    Sent sent;
    auto peer = Peer::start(0, Quality::Standard, kelvra_call_signal::default_ice_servers(), 1280, 720, sent.sender());
    ASSERT_TRUE(peer) << peer.error().text();
    GstElement* webrtc = (*peer)->webrtc();
    gchar* stun = nullptr;
    g_object_get(webrtc, "stun-server", &stun, nullptr);
    ASSERT_TRUE(stun);
    EXPECT_TRUE(std::string(stun).starts_with("stun://")) << stun;
    g_free(stun);

    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    GstElement* venc = gst_bin_get_by_name(GST_BIN(pipeline), "venc");
    GstElement* rcaps = gst_bin_get_by_name(GST_BIN(pipeline), "rcaps");
    auto rate = [&] {
        gint r = 0;
        g_object_get(venc, "target-bitrate", &r, nullptr);
        return r;
    };
    auto size = [&] {
        GstCaps* caps = nullptr;
        g_object_get(rcaps, "caps", &caps, nullptr);
        int w = 0, h = 0;
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &w);
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &h);
        gst_caps_unref(caps);
        return std::pair{w, h};
    };
    EXPECT_EQ(rate(), 1'500'000);
    (*peer)->set_quality(Quality::Low);
    EXPECT_EQ(rate(), 500'000);
    EXPECT_EQ(size(), (std::pair{640, 360}));
    (*peer)->set_quality(Quality::High);
    EXPECT_EQ(rate(), 3'000'000);
    EXPECT_EQ(size(), (std::pair{1280, 720}));
    gst_object_unref(venc);
    gst_object_unref(rcaps);
    gst_object_unref(pipeline);

    (*peer)->apply_answer("this is not a session description");
    EXPECT_NE(log.text().find("bad answer SDP"), std::string::npos);
    EXPECT_EQ((*peer)->state(), PeerState::Connecting);
}

TEST(CallStartPeer, NothingWithoutAConnectionAndTheNewPeerReplacesTheOld) {
    CallEngine engine(CallConfig::defaults(), std::nullopt);
    Shared& shared = *engine.shared();
    const auto before = shared.slots.lock()->at(2).peer_started;
    start_peer(shared, 2);
    EXPECT_FALSE(shared.slots.lock()->at(2).peer);
    EXPECT_EQ(shared.slots.lock()->at(2).peer_started, before);

    // A connection's queue in place, as the signalling client leaves it.
    auto queue = std::make_shared<SignalQueue>();
    *shared.payloads.lock() = queue;
    start_peer(shared, 2);
    auto first = shared.slots.lock()->at(2).peer;
    ASSERT_TRUE(first);
    EXPECT_GT(shared.slots.lock()->at(2).peer_started, before);
    start_peer(shared, 2);
    auto second = shared.slots.lock()->at(2).peer;
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
    // The offers went into the connection's queue.
    bool offered = false;
    for (int i = 0; i < 200 && !offered; ++i) {
        auto e = queue->take(Clock::now() + 50ms);
        if (e && std::holds_alternative<SignalQueue::Payload>(*e))
            offered = payload::kind(std::get<SignalQueue::Payload>(*e).payload) == "offer";
    }
    EXPECT_TRUE(offered);

    // A media payload sets the screen flag with or without a peer; ice for a slot without one is dropped.
    handle_server_message(shared, kelvra_call_signal::ServerMessage{kelvra_call_signal::ServerMessage::Signal{
                                      5, *kelvra::json::read<kelvra::json::Value>(R"({"kind":"media","screen":true})")}});
    EXPECT_TRUE(shared.slots.lock()->at(5).screen);
    handle_server_message(shared, kelvra_call_signal::ServerMessage{kelvra_call_signal::ServerMessage::Signal{
                                      5, *kelvra::json::read<kelvra::json::Value>(
                                             R"({"kind":"ice","candidate":"candidate:1 1 udp 1 10.77.0.1 9 typ host"})")}});
    EXPECT_FALSE(shared.slots.lock()->at(5).peer);
    *shared.payloads.lock() = nullptr;
}

// A "get-stats" reply as webrtcbin shapes it: one structure per entry, typed by its "type" field.
GstStructure* entry(GstWebRTCStatsType type, const char* fields) {
    GstStructure* s = gst_structure_from_string(fields, nullptr);
    EXPECT_TRUE(s) << fields;
    gst_structure_set(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, type, nullptr);
    return s;
}

GstStructure* reply(std::vector<GstStructure*> entries) {
    GstStructure* r = gst_structure_new_empty("application/x-webrtc-stats");
    int i = 0;
    for (GstStructure* e : entries) {
        gst_structure_set(r, fmt::format("entry{}", i++).c_str(), GST_TYPE_STRUCTURE, e, nullptr);
        gst_structure_free(e);
    }
    // Fields that are no entries are passed over.
    gst_structure_set(r, "note", G_TYPE_STRING, "not an entry", nullptr);
    return r;
}

TEST(CallPeerStats, CountersAndRates) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // number: every integer width and double; nothing else.
    GstStructure* n = gst_structure_from_string(
        "x, a=(guint64)5, b=(gint64)-6, c=(guint)7, d=(gint)-8, e=(double)0.5, f=(string)nine, g=(boolean)true",
        nullptr);
    ASSERT_TRUE(n);
    EXPECT_EQ(number(n, "a"), 5.0);
    EXPECT_EQ(number(n, "b"), -6.0);
    EXPECT_EQ(number(n, "c"), 7.0);
    EXPECT_EQ(number(n, "d"), -8.0);
    EXPECT_EQ(number(n, "e"), 0.5);
    EXPECT_EQ(number(n, "f"), std::nullopt);
    EXPECT_EQ(number(n, "g"), std::nullopt);
    EXPECT_EQ(number(n, "missing"), std::nullopt);
    gst_structure_free(n);

    // Inbound entries sum, a negative loss counts 0, the largest positive round trip wins.
    GstStructure* r = reply({
        entry(GST_WEBRTC_STATS_INBOUND_RTP, "s, bytes-received=(guint64)1000, packets-received=(guint64)90, packets-lost=(gint64)10"),
        entry(GST_WEBRTC_STATS_INBOUND_RTP, "s, bytes-received=(guint64)500, packets-received=(guint64)10, packets-lost=(gint64)-3"),
        entry(GST_WEBRTC_STATS_INBOUND_RTP, "s, packets-received=(guint64)0"),
        entry(GST_WEBRTC_STATS_OUTBOUND_RTP, "s, bytes-sent=(guint64)4000"),
        entry(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "s, round-trip-time=(double)0.040"),
        entry(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "s, round-trip-time=(double)0.055"),
        entry(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "s, round-trip-time=(double)0.0"),
        entry(GST_WEBRTC_STATS_CODEC, "s, bytes-received=(guint64)99999"),
    });
    const Counters c = read_counters(r);
    gst_structure_free(r);
    EXPECT_EQ(c, (Counters{0.055, 1500, 4000, 100, 10}));
    GstStructure* none = reply({entry(GST_WEBRTC_STATS_REMOTE_INBOUND_RTP, "s, round-trip-time=(double)0.0")});
    EXPECT_EQ(read_counters(none).rtt, std::nullopt);
    gst_structure_free(none);

    struct Case {
        const char* what;
        Counters before, now;
        double elapsed;
        PeerStats want;
    };
    const VideoSize vga{640, 480};
    const Case cases[] = {
        {"950 received, 50 lost", {std::nullopt, 0, 0, 1000, 10}, {std::nullopt, 0, 0, 1950, 60}, 1.0,
         {std::nullopt, vga, 0, 0, 5}},
        {"nothing received or lost", {std::nullopt, 0, 0, 10, 1}, {std::nullopt, 0, 0, 10, 1}, 1.0,
         {std::nullopt, vga, 0, 0, 0}},
        {"250000 bytes over 2 s", {0.02, 1000, 0, 0, 0}, {0.04, 251000, 125000, 0, 0}, 2.0,
         {40.0f, vga, 1000, 500, 0}},
        {"totals going backwards", {std::nullopt, 9000, 9000, 500, 50}, {std::nullopt, 10, 10, 5, 0}, 1.0,
         {std::nullopt, vga, 0, 0, 0}},
        {"no span", {std::nullopt, 0, 0, 0, 0}, {std::nullopt, 8000, 8000, 0, 0}, 0.0,
         {std::nullopt, vga, 0, 0, 0}},
    };
    for (const Case& k : cases) EXPECT_EQ(rates(k.before, k.now, k.elapsed, vga), k.want) << k.what;
}

TEST_F(CallPeer, BusErrorsFailThePeerAndItsThreadsEndWithIt) {
    // Threads of this process with one of the peer's thread names.
    const auto threads = [] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(e.path() / "comm");
            std::string name;
            std::getline(comm, name);
            n += name == "call-peer-bus" || name == "call-peer-stats";
        }
        return n;
    };
    Sent sent;
    const std::size_t before = threads();
    {
        kelvra::testing::LogCapture log;
        auto peer = Peer::start(4, Quality::Standard, {}, 1280, 720, sent.sender());
        ASSERT_TRUE(peer) << peer.error().text();
        GstElement* webrtc = (*peer)->webrtc();
        // A warning changes nothing.
        GError* warning = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "just a warning");
        gst_element_post_message(webrtc, gst_message_new_warning(GST_OBJECT(webrtc), warning, "debug"));
        g_error_free(warning);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ((*peer)->state(), PeerState::Connecting);
        // An error fails it, with one line holding the message and not the debug text.
        GError* err = g_error_new_literal(GST_CORE_ERROR, GST_CORE_ERROR_FAILED, "forced failure");
        gst_element_post_message(webrtc, gst_message_new_error(GST_OBJECT(webrtc), err, "secret debug text"));
        g_error_free(err);
        EXPECT_TRUE(kelvra::testing::wait_until([&] { return (*peer)->state() == PeerState::Failed; }, 2s));
        EXPECT_EQ(kelvra::testing::count(log.text(), "slot 4: forced failure"), 1u) << log.text();
        EXPECT_EQ(log.text().find("secret debug text"), std::string::npos);
        // A later connection-state change overwrites it.
        g_object_notify(G_OBJECT(webrtc), "connection-state");
        EXPECT_EQ((*peer)->state(), PeerState::Connecting);
        // Its statistics stay at their start values while nothing is connected.
        EXPECT_EQ(*(*peer)->media()->stats.lock(), PeerStats{});
        EXPECT_EQ(threads(), before + 2);
    }
    // Released: its bus and statistics threads are gone.
    EXPECT_EQ(threads(), before);
}

}  // namespace

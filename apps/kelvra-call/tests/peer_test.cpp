// The guest peer's own parts on real GStreamer elements: the ICE settings, the offer a new peer sends,
// live quality changes, unusable answers, and start_peer's storing rules.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <mutex>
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

}  // namespace

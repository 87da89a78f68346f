// The guest page answering a host's offer for real. libnice skips loopback, so ctest runs this program
// in its own user and network namespace with a bridge holding 10.77.0.1/24; nothing leaves it.
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvra/call_signal/serve.hpp"
#include "kelvra/testing/devtools.hpp"

using namespace kelvra_call_signal;
using kelvra::testing::Browser;
using kelvra::testing::WsClient;
using nlohmann::json;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kAddress = "10.77.0.1";

// The router on the namespace's bridge address, ephemeral port.
class BridgeServer {
public:
    BridgeServer() : hub_(std::make_shared<Hub>(Limits{})) {
        auto l = serve_http(ioc_, tcp::endpoint(asio::ip::make_address(kAddress), 0), hub_);
        if (!l) throw std::runtime_error(l.error().text() + " (run inside the test's network namespace)");
        listener_ = *l;
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ~BridgeServer() {
        listener_->stop();
        listener_->wait();
        hub_->shutdown();
        ioc_.stop();
        for (auto& t : threads_) t.join();
    }
    std::uint16_t port() const { return listener_->endpoint().port(); }
    std::string origin() const {
        return std::string("http://") + kAddress + ":" + std::to_string(listener_->endpoint().port());
    }

private:
    std::shared_ptr<Hub> hub_;
    asio::io_context ioc_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::thread> threads_;
};

// The host side, run in a blank page of the same origin: its own socket on /ws, a log of every message
// it gets, and one peer per offer that takes the guest's answer and candidates.
constexpr const char* kHostScript = R"js(
window.log = [];
window.sendSignal = (payload) => hostWs.send(JSON.stringify({ type: 'signal', slot: 0, payload }));
window.offer = async () => {
  const pc = new RTCPeerConnection({ iceServers: [] });
  window.hostPc = pc;
  pc.addTransceiver('audio', { direction: 'sendrecv' });
  pc.addTransceiver('video', { direction: 'sendrecv' });
  pc.addEventListener('icecandidate', (ev) => {
    if (pc === window.hostPc && ev.candidate && ev.candidate.candidate) {
      sendSignal({ kind: 'ice', candidate: ev.candidate.candidate, sdpMLineIndex: ev.candidate.sdpMLineIndex || 0 });
    }
  });
  await pc.setLocalDescription(await pc.createOffer());
  sendSignal({ kind: 'offer', sdp: pc.localDescription.sdp });
};
window.hostReady = false;
window.hostWs = new WebSocket('ws://' + location.host + '/ws');
hostWs.addEventListener('message', (ev) => {
  const m = JSON.parse(ev.data);
  log.push(m);
  if (m.type === 'host-ready') window.hostReady = true;
  if (m.type !== 'signal' || !window.hostPc) return;
  const p = m.payload;
  if (p.kind === 'answer') hostPc.setRemoteDescription({ type: 'answer', sdp: p.sdp }).catch(() => {});
  if (p.kind === 'ice') hostPc.addIceCandidate({ candidate: p.candidate, sdpMLineIndex: p.sdpMLineIndex }).catch(() => {});
});
hostWs.addEventListener('open', () => {
  const slots = [];
  for (let i = 0; i < 8; ++i) slots.push({ slot: i, token: 'tok' + i });
  hostWs.send(JSON.stringify({ type: 'host-join', room: 'room1', secret: 'sec', slots, ice_servers: [] }));
});
true;
)js";

const std::string kGet = "document.getElementById";
const std::string kLive = "You're connected";

}  // namespace

TEST(GuestWebRtc, HostJoinsOverTheBridgeAddress) {
    BridgeServer server;
    WsClient host(server.port(), "/ws", kAddress);
    host.send(R"({"type":"host-join","room":"room1","secret":"sec","slots":[{"slot":0,"token":"tok0"}],"ice_servers":[]})");
    auto reply = host.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(json::parse(*reply).value("type", ""), "host-ready") << *reply;
}

TEST(GuestWebRtc, AnswersConnectsFollowsTheHostAndTakesANewOffer) {
    BridgeServer server;
    // Raw addresses in candidates: the namespace has no multicast name service to resolve hidden ones.
    const std::string no_mdns = "--disable-features=WebRtcHideLocalIpsWithMdns";
    auto flags = kelvra::testing::fake_media_flags();
    flags.push_back(no_mdns);
    Browser host({.flags = flags});
    // Any real answer of the server gives the host page its origin; a 404 would leave it on an error page.
    host.navigate(server.origin() + "/languages.json");
    ASSERT_TRUE(host.wait_for("document.readyState === 'complete' && location.origin === '" + server.origin() + "'"));
    ASSERT_EQ(host.eval(kHostScript), true) << host.last_error();
    ASSERT_TRUE(host.wait_for("hostReady")) << host.eval("JSON.stringify({ state: hostWs.readyState, log })").dump();

    // The page needs a secure context for its devices; this origin is plain http on a private address.
    flags.push_back("--unsafely-treat-insecure-origin-as-secure=" + server.origin());
    Browser guest({.flags = flags});
    guest.navigate(server.origin() + "/?r=room1&s=0&t=tok0");
    ASSERT_TRUE(guest.wait_for(kGet + "('camSel').options.length > 0 && " + kGet + "('micSel').options.length > 0"));
    guest.eval(kGet + "('joinBtn').click()");
    ASSERT_TRUE(host.wait_for("log.some((m) => m.type === 'guest-joined' && m.slot === 0)"));

    host.eval("sendSignal({ admitted: true, kind: 'state', name: null, talkback: false })");
    host.eval("offer()");
    const std::string answers = "log.filter((m) => m.type === 'signal' && m.payload.kind === 'answer')";
    ASSERT_TRUE(host.wait_for(answers + ".length === 1"));
    EXPECT_EQ(host.eval("Object.keys(" + answers + "[0].payload).sort()"), (json{"kind", "sdp"}));
    EXPECT_EQ(host.eval(answers + "[0].payload.sdp.startsWith('v=0')"), true);
    EXPECT_EQ(host.eval(answers + "[0].slot"), 0);
    EXPECT_TRUE(host.wait_for("log.some((m) => m.type === 'signal' && m.payload.kind === 'ice' && "
                              "typeof m.payload.candidate === 'string' && m.payload.candidate.startsWith('candidate:'))"));

    ASSERT_TRUE(host.wait_for("hostPc.connectionState === 'connected'"));
    ASSERT_TRUE(guest.wait_for("pc && pc.connectionState === 'connected'"));
    ASSERT_TRUE(guest.wait_for(kGet + "('status').textContent === \"" + kLive + "\""));
    EXPECT_EQ(guest.eval(kGet + "('status').classList.contains('live')"), true);
    EXPECT_EQ(guest.eval(kGet + "('waitBox').hidden"), true);

    // Quality caps what the camera's sender may spend.
    const std::string video_sender = "pc.getSenders().find((s) => s.track && s.track.kind === 'video')";
    ASSERT_EQ(guest.eval("!!" + video_sender), true);
    host.eval("sendSignal({ kind: 'quality', height: 360, maxBitrate: 300000 })");
    EXPECT_TRUE(guest.wait_for(video_sender + ".getParameters().encodings[0].maxBitrate === 300000"))
        << guest.eval("JSON.stringify(" + video_sender + ".getParameters().encodings)").dump();

    // Mute silences the track the peer sends, and says so.
    const std::string audio_sender = "pc.getSenders().find((s) => s.track && s.track.kind === 'audio')";
    ASSERT_EQ(guest.eval(audio_sender + ".track.enabled"), true);
    host.eval("sendSignal({ kind: 'mute' })");
    EXPECT_TRUE(guest.wait_for("!" + audio_sender + ".track.enabled"));
    EXPECT_TRUE(guest.wait_for("!" + kGet + "('toast').hidden"));
    EXPECT_EQ(guest.eval(kGet + "('toast').textContent"),
              "The host turned off your microphone. You can turn it on again.");
    EXPECT_EQ(guest.eval(kGet + "('micBtn').classList.contains('off')"), true);

    // A second offer: a new peer replaces the first, which is closed.
    guest.eval("window.firstPc = pc");
    host.eval("offer()");
    ASSERT_TRUE(host.wait_for(answers + ".length === 2"));
    EXPECT_EQ(guest.eval("pc !== firstPc && firstPc.connectionState === 'closed'"), true);
    ASSERT_TRUE(host.wait_for("hostPc.connectionState === 'connected'"));
    ASSERT_TRUE(guest.wait_for("pc.connectionState === 'connected'"));
    ASSERT_TRUE(guest.wait_for(kGet + "('status').textContent === \"" + kLive + "\""));

    // The old peer reporting a failure must not reach the status any more.
    guest.eval("Object.defineProperty(firstPc, 'connectionState', { value: 'failed' });"
               "firstPc.dispatchEvent(new Event('connectionstatechange'))");
    EXPECT_EQ(guest.eval(kGet + "('status').textContent"), kLive);
    EXPECT_EQ(guest.eval(kGet + "('status').classList.contains('live')"), true);
}

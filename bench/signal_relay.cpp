// Relaying one WebRTC offer (a 6 KB SDP in a "signal") against a plain strict-codec parse and write of
// the same text, in the same iterations; "x_baseline" is our time over the baseline's.

#include <chrono>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/messages.hpp"
#include "kelvra/json/reader.hpp"
#include "kelvra/json/value.hpp"
#include "kelvra/json/writer.hpp"
#include "kelvra/testing/bench.hpp"

namespace json = kelvra::json;
using namespace kelvra_call_signal;

namespace {

using kelvra::testing::bench::ratio;

// An offer of the size browsers send for audio, video and a data channel with a few candidates.
std::string make_sdp() {
    std::string sdp =
        "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n"
        "a=group:BUNDLE 0 1 2\r\na=extmap-allow-mixed\r\na=msid-semantic: WMS stream\r\n";
    const char* kinds[] = {"audio", "video"};
    for (int m = 0; m < 2; ++m) {
        sdp += std::string("m=") + kinds[m] + " 9 UDP/TLS/RTP/SAVPF 111 63 9 0 8 13 110 126\r\nc=IN IP4 0.0.0.0\r\n";
        sdp += "a=rtcp:9 IN IP4 0.0.0.0\r\na=ice-ufrag:Vx3b\r\na=ice-pwd:q8uYb1P9mVq2a7c3d4e5f6g7h8i9j0k\r\n"
               "a=ice-options:trickle\r\na=fingerprint:sha-256 "
               "7B:8B:F0:65:5F:78:E2:51:3B:AC:6F:F3:3F:46:1B:35:DC:B8:5F:64:1A:24:C2:43:F0:A1:58:D0:A1:2C:19:08\r\n"
               "a=setup:actpass\r\na=mid:" + std::to_string(m) + "\r\n";
        for (int e = 1; e <= 8; ++e) {
            sdp += "a=extmap:" + std::to_string(e) + " http://www.webrtc.org/experiments/rtp-hdrext/ext-" +
                   std::to_string(e) + "\r\n";
        }
        sdp += "a=sendrecv\r\na=msid:stream track-" + std::to_string(m) + "\r\na=rtcp-mux\r\n";
        for (int p = 96; p < 112; ++p) {
            sdp += "a=rtpmap:" + std::to_string(p) + " codec" + std::to_string(p) + "/90000\r\n";
            sdp += "a=rtcp-fb:" + std::to_string(p) + " nack pli\r\n";
            sdp += "a=fmtp:" + std::to_string(p) + " level-asymmetry-allowed=1;packetization-mode=1\r\n";
        }
        sdp += "a=ssrc:" + std::to_string(1000 + m) + " cname:4TOk42mSjXCkVIa6\r\n";
    }
    sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\na=mid:2\r\n"
           "a=sctp-port:5000\r\na=max-message-size:262144\r\n";
    return sdp;
}

std::string json_string(const std::string& s) {
    std::string out;
    json::Writer w(out);
    w.string(s);
    return out;
}

const std::string kSdp = make_sdp();
const std::string kText = R"({"type":"signal","slot":2,"payload":{"type":"offer","sdp":)" + json_string(kSdp) + "}}";

// The baseline: what any relay must do at least, read the text into a value and write it again.
void plain_codec() {
    auto r = json::Reader::open(kText);
    json::Value v;
    (void)json::Value::read(*r, v);
    std::string out;
    json::Writer w(out);
    v.write(w);
    benchmark::DoNotOptimize(out);
}

// Read as a client message, re-address it and write the server's signal.
void BM_SignalReadAndWrite(benchmark::State& state) {
    ratio(
        state,
        [] {
            auto m = ClientMessage::deserialize(kText);
            auto& in = std::get<ClientMessage::Signal>(m->kind);
            ServerMessage out{ServerMessage::Signal{}};
            auto& relay = std::get<ServerMessage::Signal>(out.kind);
            relay.slot = in.slot;
            std::swap(relay.payload, in.payload);
            benchmark::DoNotOptimize(out.serialize());
        },
        plain_codec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kText.size()));
    state.counters["text_bytes"] = static_cast<double>(kText.size());
}

// The whole relay through a room: a guest's text handled under the rooms lock, queued for the host,
// taken from the host's queue and written.
void BM_SignalThroughHub(benchmark::State& state) {
    auto hub = std::make_shared<Hub>();
    auto outbox = [&] { return std::make_shared<Outbox>(1 << 20, 1u << 30, Outbox::Hooks{}); };
    Session host = *hub->open(outbox());
    hub->handle(host, R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":2,"token":"t"}],"ice_servers":[]})");
    Session guest = *hub->open(outbox());
    hub->handle(guest, R"({"type":"guest-join","room":"r","slot":2,"token":"t","name":"G"})");
    while (host.out->take().message) {
    }
    std::string out;
    ratio(
        state,
        [&] {
            hub->handle(guest, kText);
            auto next = host.out->take();
            out.clear();
            next.message->serialize_into(out);
            benchmark::DoNotOptimize(out);
        },
        plain_codec);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kText.size()));
}

}  // namespace

BENCHMARK(BM_SignalReadAndWrite)->UseManualTime();
BENCHMARK(BM_SignalThroughHub)->UseManualTime();

BENCHMARK_MAIN();

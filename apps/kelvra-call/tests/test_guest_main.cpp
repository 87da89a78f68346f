// kelvra-test-guest: a scripted guest for the call program's tests. It joins a room over the signalling
// WebSocket, answers every offer with a webrtcbin of its own that sends a solid colour and a sine, and
// keeps the decoded return picture (a PPM file) and sound (raw F32LE stereo at 48 kHz, appended).
//
//   kelvra-test-guest --url ws://127.0.0.1:8444/ws --room R --slot S --token T [--name N]
//                     [--size 640x480] [--colour 00ff00] [--freq 440] [--picture FILE] [--sound FILE]
//
// Standard output, one JSON object per line:
//   {"recv": <server message>}                      every message from the server
//   {"event":"answer","ufrag":...}                  an offer was answered (the offer's ICE user fragment)
//   {"event":"connection","state":"connected"}      the current connection's state changes
//   {"event":"picture","width":w,"height":h,"centre":[r,g,b]}   a new size or centre colour decoded
//   {"event":"sound","peak":p}                      once a second while sound is decoded
//   {"event":"closed"}                              the server ended the connection
// Standard input, one command per line: restart | media true|false | chat TEXT | leave
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nlohmann/json.hpp>

#include "kelvra/net/ws_client.hpp"

namespace {

using nlohmann::json;

// Events come from main, the reader thread and GStreamer's threads. The lock keeps each JSON
// object whole on its own line, and std::endl flushes it so a test reading a pipe sees it at once.
std::mutex g_out;
void emit(const json& line) {
    std::lock_guard lock(g_out);
    std::cout << line.dump() << std::endl;
}

struct Options {
    std::string url, room, token, name = "Test guest", picture, sound;
    int slot = 0, width = 640, height = 480, freq = 440;
    // Written as RRGGBB. The alpha byte is added in answer.
    std::uint32_t colour = 0x00ff00;
};

struct Guest;

// One answered offer: a pipeline that lives until the next offer or the end.
struct Call {
    // Call has no destructor. pipeline and webrtc each hold a reference that only end_call gives
    // back, so a Call must pass through end_call before its last shared_ptr goes.
    Guest* guest = nullptr;
    GstElement* pipeline = nullptr;
    GstElement* webrtc = nullptr;
    std::uint64_t id = 0;
};

struct Guest {
    Options opt;
    std::unique_ptr<kelvra::net::WsClient> ws;
    std::mutex calls_lock;  // guards call
    std::shared_ptr<Call> call;
    // The first call gets id 1. The id goes into connection and answer events, so a late state
    // change of a replaced call can be told from one of its successor.
    std::atomic<std::uint64_t> next_id{0};
    // Decoded return, written from GStreamer's threads.
    std::mutex rx_lock;
    // Size and centre colour as last reported, not as last seen. A width of 0 matches no decoded
    // frame, so the first one is reported.
    int last_w = 0, last_h = 0;
    std::array<int, 3> last_centre{-1, -1, -1};
    std::uint64_t frames = 0;
    float peak = 0.0f;
    // Counts single floats, not stereo frames, so one second at 48 kHz adds 96000.
    std::uint64_t samples = 0;

    // Outgoing messages go through one writer thread, so GStreamer's threads never wait on the socket.
    std::mutex out_lock;
    std::condition_variable out_ready;
    std::deque<std::string> outbox;
    // Guarded by out_lock like outbox. Once it is set, write_loop still empties the queue before
    // it returns.
    bool closing = false;
    void send(const json& message) {
        std::lock_guard lock(out_lock);
        outbox.push_back(message.dump());
        out_ready.notify_one();
    }
    void write_loop() {
        std::unique_lock lock(out_lock);
        for (;;) {
            // The wait ends with an empty outbox only when closing is set, which is why the
            // emptiness test below is enough to end the thread.
            out_ready.wait(lock, [&] { return closing || !outbox.empty(); });
            if (outbox.empty()) return;
            std::string text = std::move(outbox.front());
            outbox.pop_front();
            // The message has been moved out of the deque, so the lock can be dropped for the
            // socket write and send never waits for the network.
            lock.unlock();
            (void)ws->write_text(text);
            lock.lock();
        }
    }
    void send_payload(const json& payload) {
        send({{"type", "signal"}, {"slot", opt.slot}, {"payload", payload}});
    }
};

// Runs on a thread of webrtcbin. A missing or empty candidate, which marks the end of gathering,
// is not passed on. Candidates can enter the outbox ahead of the answer, because answer queues its
// SDP only after set-local-description has finished.
void on_ice_candidate(GstElement*, guint line, gchar* candidate, gpointer data) {
    auto* call = static_cast<Call*>(data);
    if (!candidate || !*candidate) return;
    call->guest->send_payload({{"kind", "ice"}, {"candidate", candidate}, {"sdpMLineIndex", line}});
}

void on_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GstWebRTCPeerConnectionState state{};
    g_object_get(webrtc, "connection-state", &state, nullptr);
    // The order follows the values of GstWebRTCPeerConnectionState, from 0 for new to 5 for
    // closed. std::min maps a higher value to the last name instead of reading past the array.
    static const char* names[] = {"new", "connecting", "connected", "disconnected", "failed", "closed"};
    emit({{"event", "connection"}, {"state", names[std::min<int>(state, 5)]}, {"call", call->id}});
}

void write_picture(const std::string& path, const guint8* rgba, int w, int h, int stride) {
    if (path.empty()) return;
    // The picture is built under a second name and then renamed over the real one, so a test that
    // opens the path finds a complete file. The inner block closes the stream before the rename;
    // without it buffered bytes could still be missing.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream f(tmp, std::ios::binary);
        f << "P6\n" << w << " " << h << "\n255\n";
        // Pixels are four bytes in memory but PPM wants three, so each write skips the alpha byte.
        // Rows start at multiples of stride, which may be wider than w * 4.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) f.write(reinterpret_cast<const char*>(rgba + y * stride + x * 4), 3);
    }
    std::rename(tmp.c_str(), path.c_str());
}

// Called on a streaming thread for each decoded frame. Each path after a successful pull has to
// reach the unref at the end, or the sample leaks.
GstFlowReturn on_video(GstAppSink* sink, gpointer data) {
    auto* guest = static_cast<Guest*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    const GstStructure* s = gst_caps_get_structure(gst_sample_get_caps(sample), 0);
    int w = 0, h = 0;
    gst_structure_get_int(s, "width", &w);
    gst_structure_get_int(s, "height", &h);
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (w > 0 && h > 0 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // Taken from the buffer size, so row padding is included: 640x480 RGBA is 1228800 bytes,
        // and divided by 480 rows that gives 2560. The centre pixel then lies at 240 * 2560 + 320
        // * 4 = 615680.
        const int stride = static_cast<int>(map.size / static_cast<std::size_t>(h));
        const guint8* c = map.data + (h / 2) * stride + (w / 2) * 4;
        const std::array<int, 3> centre{c[0], c[1], c[2]};
        bool report = false;
        {
            std::lock_guard lock(guest->rx_lock);
            // Lossy coding makes a solid colour waver, so a channel must move by more than 24 to
            // count: after a reported 100, 124 stays silent and 125 is reported. Comparing with
            // the last reported value lets a slow drift add up until it shows.
            auto far = [](int a, int b) { return std::abs(a - b) > 24; };
            report = w != guest->last_w || h != guest->last_h || far(centre[0], guest->last_centre[0]) ||
                     far(centre[1], guest->last_centre[1]) || far(centre[2], guest->last_centre[2]);
            if (report) {
                guest->last_w = w;
                guest->last_h = h;
                guest->last_centre = centre;
            }
            ++guest->frames;
        }
        // A reported change is written at once; otherwise the file is refreshed on every 15th
        // frame, about twice a second at 30 frames per second.
        if (report || guest->frames % 15 == 0) write_picture(guest->opt.picture, map.data, w, h, stride);
        gst_buffer_unmap(buffer, &map);
        // Sent after the file is written, so a test that waits for this event finds a picture at
        // least as new as the one reported.
        if (report) emit({{"event", "picture"}, {"width", w}, {"height", h}, {"centre", centre}});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// The caps set in on_decoded fix the format to interleaved stereo floats, so the mapped bytes can
// be read as floats and appended to the file unchanged.
GstFlowReturn on_audio(GstAppSink* sink, gpointer data) {
    auto* guest = static_cast<Guest*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (!sample) return GST_FLOW_OK;
    GstMapInfo map;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        const auto* f = reinterpret_cast<const float*>(map.data);
        const std::size_t n = map.size / sizeof(float);
        float peak = 0.0f;
        for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, std::abs(f[i]));
        if (!guest->opt.sound.empty()) {
            // Opened in append mode for each buffer, so the sound of later calls follows that of
            // earlier ones, and a file left from a previous run grows too.
            std::ofstream out(guest->opt.sound, std::ios::binary | std::ios::app);
            out.write(reinterpret_cast<const char*>(map.data), static_cast<std::streamsize>(map.size));
        }
        gst_buffer_unmap(buffer, &map);
        bool report = false;
        float shown = 0.0f;
        {
            std::lock_guard lock(guest->rx_lock);
            guest->peak = std::max(guest->peak, peak);
            guest->samples += n;
            // 96000 floats are 48000 frames of two channels, one second of sound. Both the count
            // and the peak start again after a report, so each report covers its own stretch.
            if (guest->samples >= 96000) {
                report = true;
                shown = guest->peak;
                guest->samples = 0;
                guest->peak = 0.0f;
            }
        }
        if (report) emit({{"event", "sound"}, {"peak", std::round(shown * 1000.0f) / 1000.0f}});
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
}

// Runs for each stream decodebin exposes and ends it in an appsink. A stream that is neither video
// nor audio stays unlinked.
void on_decoded(GstElement*, GstPad* pad, gpointer data) {
    auto* call = static_cast<Call*>(data);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // A new pad may not have negotiated yet; the caps it could carry are enough to tell video from
    // audio.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const std::string name = gst_structure_get_name(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    const char* desc = nullptr;
    bool video = name.starts_with("video/");
    if (video) desc = "videoconvert ! video/x-raw,format=RGBA ! appsink name=out sync=false";
    else if (name.starts_with("audio/"))
        desc = "audioconvert ! audioresample ! audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved "
               "! appsink name=out sync=false";
    if (!desc) return;
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for its unlinked input, which is the "sink" pad fetched
    // below.
    GstElement* bin = gst_parse_bin_from_description(desc, TRUE, &error);
    if (!bin) {
        if (error) g_error_free(error);
        return;
    }
    GstElement* sink = gst_bin_get_by_name(GST_BIN(bin), "out");
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = video ? on_video : on_audio;
    // The callbacks get the Guest, not the Call, because the last picture, the sample count and
    // the peak carry on from one connection to the next.
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &callbacks, call->guest, nullptr);
    gst_object_unref(sink);
    gst_bin_add(GST_BIN(call->pipeline), bin);
    // The pipeline is already running when pads appear, and an added bin does not follow its state
    // by itself. Without this the branch would stay stopped.
    gst_element_sync_state_with_parent(bin);
    GstPad* sinkpad = gst_element_get_static_pad(bin, "sink");
    (void)gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
}

void on_incoming(GstElement*, GstPad* pad, gpointer data) {
    // webrtcbin also announces the sink pads that answer requests for sending. Only source pads
    // carry received media.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* call = static_cast<Call*>(data);
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    g_signal_connect(decode, "pad-added", G_CALLBACK(on_decoded), call);
    gst_bin_add(GST_BIN(call->pipeline), decode);
    gst_element_sync_state_with_parent(decode);
    GstPad* sinkpad = gst_element_get_static_pad(decode, "sink");
    (void)gst_pad_link(pad, sinkpad);
    gst_object_unref(sinkpad);
}

// The change to NULL stops the streaming threads, after which no handler uses the raw Call, and
// only then are the references dropped. It must not run on one of the pipeline's own threads,
// since it waits for them.
void end_call(std::shared_ptr<Call> call) {
    if (!call) return;
    gst_element_set_state(call->pipeline, GST_STATE_NULL);
    gst_object_unref(call->webrtc);
    gst_object_unref(call->pipeline);
}

std::string ice_ufrag(const std::string& sdp) {
    const auto at = sdp.find("a=ice-ufrag:");
    if (at == std::string::npos) return "";
    // 12 is the length of "a=ice-ufrag:". A line "a=ice-ufrag:Ab3d" gives "Ab3d", and only the
    // first such line in the SDP is read.
    const auto start = at + 12;
    return sdp.substr(start, sdp.find_first_of("\r\n", start) - start);
}

// Blocks until the promise is settled. The reply belongs to the promise, so the caller gets a copy
// that outlives it and must free it; null means there was no reply.
GstStructure* await(GstPromise* promise) {
    gst_promise_wait(promise);
    const GstStructure* reply = gst_promise_get_reply(promise);
    return reply ? gst_structure_copy(reply) : nullptr;
}

// A new connection for every offer, as the guest page does.
void answer(Guest& guest, const std::string& sdp_text) {
    std::shared_ptr<Call> old;
    {
        std::lock_guard lock(guest.calls_lock);
        // Only the swap happens under the lock; the slow teardown follows outside it. The old
        // pipeline is gone before the new one is built.
        old = std::exchange(guest.call, nullptr);
    }
    end_call(old);
    const auto& o = guest.opt;
    // Both send branches end in a named capsfilter, vout or aout, and stay unlinked here so that
    // they can be joined to the matching media lines later. The colour needs an opaque alpha byte:
    // 00ff00 becomes 0xff00ff00, written as 4278255360.
    const std::string desc =
        "webrtcbin name=webrtc bundle-policy=max-bundle latency=100 "
        "videotestsrc is-live=true pattern=solid-color foreground-color=" +
        std::to_string(0xff000000u | o.colour) + " ! video/x-raw,width=" + std::to_string(o.width) +
        ",height=" + std::to_string(o.height) +
        ",framerate=30/1 ! videoconvert ! queue ! vp8enc deadline=1 cpu-used=8 keyframe-max-dist=30 "
        "target-bitrate=800000 ! rtpvp8pay pt=96 ! "
        "capsfilter name=vout caps=application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 "
        "audiotestsrc is-live=true wave=sine volume=0.5 freq=" +
        std::to_string(o.freq) +
        " ! audioconvert ! audioresample ! queue ! opusenc ! rtpopuspay pt=111 ! "
        "capsfilter name=aout caps=application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000";
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(desc.c_str(), &error);
    if (!pipeline || error) {
        emit({{"event", "error"}, {"text", error ? error->message : "no pipeline"}});
        if (error) g_error_free(error);
        return;
    }
    auto call = std::make_shared<Call>();
    call->guest = &guest;
    call->pipeline = pipeline;
    call->webrtc = gst_bin_get_by_name(GST_BIN(pipeline), "webrtc");
    call->id = ++guest.next_id;
    // The signal handlers hold the raw Call; it lives in `guest.call` until the pipeline is at NULL.
    g_signal_connect(call->webrtc, "on-ice-candidate", G_CALLBACK(on_ice_candidate), call.get());
    g_signal_connect(call->webrtc, "notify::connection-state", G_CALLBACK(on_state), call.get());
    g_signal_connect(call->webrtc, "pad-added", G_CALLBACK(on_incoming), call.get());
    // Ready, not playing: the send branches flow only once they are linked to the offer's transceivers.
    gst_element_set_state(pipeline, GST_STATE_READY);

    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(sdp_text.c_str(), &sdp);
    // The session description takes ownership of sdp and is freed before the media lines are
    // walked, so the walk needs its own copy.
    GstSDPMessage* offer_sdp = nullptr;
    gst_sdp_message_copy(sdp, &offer_sdp);
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(call->webrtc, "set-remote-description", offer, p);
    // Waiting here makes sure the offer has been applied before sink pads are requested for its
    // media lines.
    if (GstStructure* r = await(p)) gst_structure_free(r);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(offer);

    // The send branches go to the transceivers the offer made, by media line, both ways.
    for (guint i = 0; i < gst_sdp_message_medias_len(offer_sdp); ++i) {
        const std::string media = gst_sdp_media_get_media(gst_sdp_message_get_media(offer_sdp, i));
        GstElement* out = gst_bin_get_by_name(GST_BIN(pipeline), media == "video" ? "vout" : "aout");
        if (!out) continue;
        GstPad* src = gst_element_get_static_pad(out, "src");
        GstPad* sink = gst_element_request_pad_simple(call->webrtc, ("sink_" + std::to_string(i)).c_str());
        if (sink) {
            (void)gst_pad_link(src, sink);
            GstWebRTCRTPTransceiver* trans = nullptr;
            g_object_get(sink, "transceiver", &trans, nullptr);
            if (trans) {
                // The answer takes its directions from the transceivers, so this must come before
                // create-answer.
                g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, nullptr);
                gst_object_unref(trans);
            }
            gst_object_unref(sink);
        }
        gst_object_unref(src);
        gst_object_unref(out);
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    p = gst_promise_new();
    g_signal_emit_by_name(call->webrtc, "create-answer", nullptr, p);
    GstStructure* reply = await(p);
    gst_promise_unref(p);
    gst_sdp_message_free(offer_sdp);
    GstWebRTCSessionDescription* ans = nullptr;
    // The structure hands out a copy of the description, so ans stays valid after the reply is
    // freed and has to be freed itself.
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &ans, nullptr);
    if (!ans) {
        std::string why = "no answer";
        const GValue* e = reply ? gst_structure_get_value(reply, "error") : nullptr;
        if (e && G_VALUE_HOLDS(e, G_TYPE_ERROR)) why = static_cast<GError*>(g_value_get_boxed(e))->message;
        emit({{"event", "error"}, {"text", why}});
        if (reply) gst_structure_free(reply);
        // A call without an answer is stored too, so that the next offer or the end of main tears
        // its pipeline down.
        std::lock_guard lock(guest.calls_lock);
        guest.call = call;
        return;
    }
    gst_structure_free(reply);
    p = gst_promise_new();
    g_signal_emit_by_name(call->webrtc, "set-local-description", ans, p);
    if (GstStructure* r = await(p)) gst_structure_free(r);
    gst_promise_unref(p);
    gchar* text = gst_sdp_message_as_text(ans->sdp);
    guest.send_payload({{"kind", "answer"}, {"sdp", text}});
    g_free(text);
    gst_webrtc_session_description_free(ans);
    {
        std::lock_guard lock(guest.calls_lock);
        guest.call = call;
    }
    emit({{"event", "answer"}, {"ufrag", ice_ufrag(sdp_text)}, {"call", call->id}});
}

// Runs on the reader thread, and answer runs inside it. Candidates that follow an offer therefore
// wait in the connection until the new call is stored, and then reach that call.
void on_message(Guest& guest, const std::string& text) {
    // Parsing without exceptions gives a discarded value for bad JSON, and the raw text is then
    // reported as a string.
    json m = json::parse(text, nullptr, false);
    emit({{"recv", m.is_discarded() ? json(text) : m}});
    if (!m.is_object() || m.value("type", "") != "signal") return;
    // A missing payload becomes null here and fails the object test below.
    const json& p = m["payload"];
    if (!p.is_object()) return;
    const std::string kind = p.value("kind", "");
    if (kind == "offer" && p["sdp"].is_string()) {
        answer(guest, p["sdp"].get<std::string>());
    } else if (kind == "ice" && p["candidate"].is_string()) {
        std::shared_ptr<Call> call;
        {
            std::lock_guard lock(guest.calls_lock);
            call = guest.call;
        }
        const std::string candidate = p["candidate"];
        if (call && !candidate.empty())
            g_signal_emit_by_name(call->webrtc, "add-ice-candidate", p.value("sdpMLineIndex", 0u), candidate.c_str());
    }
}

bool parse_args(int argc, char** argv, Options& o) {
    // Arguments are taken in pairs of flag and value. An unknown flag fails the whole parse; only
    // the URL is required.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--url") o.url = v;
        else if (k == "--room") o.room = v;
        else if (k == "--slot") o.slot = std::atoi(v.c_str());
        else if (k == "--token") o.token = v;
        else if (k == "--name") o.name = v;
        else if (k == "--size") {
            if (std::sscanf(v.c_str(), "%dx%d", &o.width, &o.height) != 2) return false;
        } else if (k == "--colour") o.colour = static_cast<std::uint32_t>(std::stoul(v, nullptr, 16));
        else if (k == "--freq") o.freq = std::atoi(v.c_str());
        else if (k == "--picture") o.picture = v;
        else if (k == "--sound") o.sound = v;
        else return false;
    }
    return !o.url.empty();
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(nullptr, nullptr);
    Guest guest;
    if (!parse_args(argc, argv, guest.opt)) {
        std::cerr << "usage: kelvra-test-guest --url URL --room R --slot S --token T [options]\n";
        return 2;
    }
    auto ws = kelvra::net::WsClient::connect(guest.opt.url);
    if (!ws) {
        std::cerr << "Error: " << ws.error().text() << "\n";
        return 1;
    }
    // Set before either thread starts, since both use ws without a lock.
    guest.ws = std::move(*ws);
    std::thread writer([&guest] { guest.write_loop(); });
    // Queued before the reader and the command loop exist, so the join is the first message out.
    guest.send({{"type", "guest-join"},
                {"room", guest.opt.room},
                {"slot", guest.opt.slot},
                {"token", guest.opt.token},
                {"name", guest.opt.name}});
    std::thread reader([&guest] {
        for (;;) {
            auto m = guest.ws->read();
            if (!m) break;
            if (m->text) on_message(guest, m->data);
        }
        // This does not end the program: main goes on reading commands until "leave" or the end of
        // its input.
        emit({{"event", "closed"}});
    });
    pthread_setname_np(reader.native_handle(), "guest-reader");

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "restart") guest.send_payload({{"kind", "restart"}});
        else if (line.starts_with("media ")) guest.send_payload({{"kind", "media"}, {"screen", line.substr(6) == "true"}});
        else if (line.starts_with("chat ")) guest.send({{"type", "chat"}, {"slot", guest.opt.slot}, {"text", line.substr(5)}});
        else if (line == "leave") break;
        // Confirms that the line was handled, which for a message means queued, not yet sent.
        // Unknown lines are confirmed too, while "leave" exits the loop first.
        emit({{"done", line}});
    }
    {
        // The order of the shutdown matters. The writer drains the outbox while the socket is
        // still open, then the close lets the reader finish, and the last call is taken only after
        // that, because the reader could still have been creating one.
        std::lock_guard lock(guest.out_lock);
        guest.closing = true;
        guest.out_ready.notify_one();
    }
    writer.join();
    guest.ws->close();
    reader.join();
    std::shared_ptr<Call> call;
    {
        std::lock_guard lock(guest.calls_lock);
        call = std::exchange(guest.call, nullptr);
    }
    end_call(call);
    return 0;
}

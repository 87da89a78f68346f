/*
 * Runs one GStreamer WebRTC pipeline per guest, sending the host's picture and sound and receiving
 * the guest's. Peer::start parses the text from launch_description, connects the handlers and
 * starts playback; webrtcbin then asks for negotiation, and the offer and candidates leave through
 * the PayloadSender, while the replies return through apply_answer and add_candidate. Incoming
 * pads pass through decodebin into sink bins that fill the shared PeerMedia, which also receives
 * the connection state and the statistics. The handlers run on GStreamer's threads, so they hold
 * weak references to elements, and the destructor must stop the threads before it releases the
 * pipeline.
 */
#include "peer/peer.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include "call/payloads.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/media/gst/frame_bytes.hpp"
#include "kelvra/media/sinks/sink_bins.hpp"

namespace kelvra_2::peer {

namespace {

constexpr std::string_view kLogTarget = "kelvra_2::peer";
constexpr std::uint32_t kSendFps = 30;
// Counted in frames: 2 * 30 = 60, so at the full rate a key frame comes at least about every two
// seconds.
constexpr std::uint32_t kKeyframeDistance = 2 * kSendFps;
// How often a released peer's threads look at their stop flag.
constexpr std::chrono::milliseconds kStopCheck{50};

auto logger() { return kelvra::log::get(kLogTarget); }

// Escapes the characters that separate the parts of "user:password@host", and '%' itself so the
// result can be decoded again: "a:b@c%" becomes "a%3Ab%40c%25". Other characters pass unchanged.
std::string encode_credential(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '%') out += "%25";
        else if (c == '@') out += "%40";
        else if (c == ':') out += "%3A";
        else out += c;
    }
    return out;
}

// Turns "//host:3478" into "host:3478", so that URLs written with or without slashes after the
// scheme end up alike.
std::string_view strip_slashes(std::string_view s) {
    while (s.starts_with("//")) s.remove_prefix(2);
    return s;
}

// What the negotiation and candidate handlers of one peer hold.
struct Signalling {
    std::uint8_t slot;
    PayloadSender send;
    // Weak because this struct belongs to a handler connected to webrtcbin itself; a strong
    // reference would form a cycle and keep the element alive.
    GWeakRef webrtc;
};

// What the receive branch holds.
struct Receive {
    // Weak for the same reason: the pipeline owns the elements whose handlers use this, and ~Peer
    // waits for the other references to the pipeline to go.
    GWeakRef pipeline;
    // Shared with the Peer, so a callback that finishes late still writes to living memory.
    std::shared_ptr<PeerMedia> media;
    std::uint32_t width;
    std::uint32_t height;
};

struct StateWatch {
    std::uint8_t slot;
    std::shared_ptr<PeerMedia> media;
};

// Runs when the create-offer promise changes state, whether it was answered or not, so the wait
// below returns at once. This function drops the promise's reference on each path, because
// on_negotiation_needed does not.
void on_offer_created(GstPromise* promise, gpointer data) {
    auto* sig = static_cast<Signalling*>(data);
    GstElement* webrtc = static_cast<GstElement*>(g_weak_ref_get(&sig->webrtc));
    if (!webrtc) {
        gst_promise_unref(promise);
        return;
    }
    GstWebRTCSessionDescription* offer = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
        const GstStructure* reply = gst_promise_get_reply(promise);
        if (reply && gst_structure_has_field_typed(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION))
            gst_structure_get(reply, "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    }
    // The offer was copied out of the reply, so it outlives the promise and has to be freed
    // separately at the end.
    gst_promise_unref(promise);
    if (!offer) {
        logger()->error("slot {}: no offer in reply", sig->slot);
        gst_object_unref(webrtc);
        return;
    }
    // The local description is handed to webrtcbin before the offer is sent, so the guest's answer
    // cannot get ahead of the offer it belongs to.
    g_signal_emit_by_name(webrtc, "set-local-description", offer, nullptr);
    if (gchar* text = gst_sdp_message_as_text(offer->sdp)) {
        sig->send(sig->slot, call::payload::offer(text));
        g_free(text);
    }
    gst_webrtc_session_description_free(offer);
    gst_object_unref(webrtc);
}

// The promise is not released here; on_offer_created does that. The same data serves both
// callbacks.
void on_negotiation_needed(GstElement* webrtc, gpointer data) {
    GstPromise* promise = gst_promise_new_with_change_func(on_offer_created, data, nullptr);
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, promise);
}

void on_ice_candidate(GstElement*, guint line, gchar* candidate, gpointer data) {
    auto* sig = static_cast<Signalling*>(data);
    // The line index tells the guest which media section the candidate belongs to. A null
    // candidate is sent as an empty string, since a null pointer must not reach a string.
    sig->send(sig->slot, call::payload::ice(candidate ? candidate : "", line));
}

void on_connection_state(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* watch = static_cast<StateWatch*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    const char* name = "New";
    // New, Connecting and Disconnected share the Connecting state: a disconnected ICE link can
    // still recover, so it is not reported as a failure. Failed and Closed both become Failed.
    PeerState mapped = PeerState::Connecting;
    switch (state) {
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: name = "Connecting"; break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED:
            name = "Connected";
            mapped = PeerState::Connected;
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: name = "Disconnected"; break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED:
            name = "Failed";
            mapped = PeerState::Failed;
            break;
        case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED:
            name = "Closed";
            mapped = PeerState::Failed;
            break;
        default: break;
    }
    logger()->info("guest {}: connection {}", watch->slot, name);
    *watch->media->state.lock() = mapped;
}

// Writes the size from the caps, or clears it when the width or height is missing, so an old size
// does not stay on show for a stream that no longer states one.
void store_size(PeerMedia& media, const GstCaps* caps) {
    const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr;
    int w = 0, h = 0;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    if (s && gst_structure_get_int(s, "width", &w) && gst_structure_get_int(s, "height", &h))
        size = std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
    *media.video_size.lock() = size;
}

// Follows size changes in the middle of a stream, which reach the pad as new caps events. The
// parsed caps are borrowed from the event and must not be released here; the event itself goes on
// downstream.
GstPadProbeReturn on_caps_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* rx = static_cast<Receive*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
        GstCaps* caps = nullptr;
        gst_event_parse_caps(event, &caps);
        store_size(*rx->media, caps);
    }
    return GST_PAD_PROBE_OK;
}

void on_decoded_pad(GstElement*, GstPad* pad, gpointer data) {
    auto* rx = static_cast<Receive*>(data);
    auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&rx->pipeline));
    if (!pipeline) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // The pad may not have fixed its caps yet; the ones it could produce are then enough to tell
    // video from audio.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = caps && gst_caps_get_size(caps) > 0 ? gst_caps_get_structure(caps, 0) : nullptr;
    const std::string name = s ? gst_structure_get_name(s) : "";
    // Starts as a failure so that a pad that is neither video nor audio takes the same path as a
    // sink that could not be built: nothing is added or linked.
    kelvra::Result<GstElement*> bin = kelvra::fail("ignored");
    if (name.starts_with("video/")) {
        store_size(*rx->media, caps);
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, on_caps_event, rx, nullptr);
        // The callback holds the media itself and not `rx`, so it does not depend on how long the
        // handler's data lives.
        bin = kelvra_media::sinks::video_sink_bin(
            rx->width, rx->height, [media = rx->media](kelvra_media::frame::Frame f) {
                media->frame.put(std::make_shared<const kelvra_media::frame::Frame>(std::move(f)));
            });
    } else if (name.starts_with("audio/")) {
        bin = kelvra_media::sinks::audio_sink_bin(
            [media = rx->media](std::vector<float> samples) { media->audio.push(samples); });
    }
    if (caps) gst_caps_unref(caps);
    if (bin) {
        // The bin must be in the pipeline before the pads can be linked, and it must have caught
        // up with the pipeline's state before data flows into it.
        gst_bin_add(GST_BIN(pipeline), *bin);
        gst_element_sync_state_with_parent(*bin);
        GstPad* sink = gst_element_get_static_pad(*bin, "sink");
        (void)gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }
    gst_object_unref(pipeline);
}

// Called for elements nested inside decodebin, which is how the depayloader it picks, such as
// rtpvp8depay, can be reached.
void on_deep_element(GstBin*, GstBin*, GstElement* element, gpointer) {
    GstElementFactory* f = gst_element_get_factory(element);
    const std::string name = f ? GST_OBJECT_NAME(f) : "";
    logger()->debug("guest decoder element: {}", name);
    if (name.starts_with("rtp") && name.ends_with("depay")) {
        GObjectClass* klass = G_OBJECT_GET_CLASS(element);
        // With these two set, the depayloader asks for a new key frame after packet loss and holds
        // back video until one arrives, instead of passing on damaged pictures. Each property is
        // looked up first because not all depayloaders have it.
        if (g_object_class_find_property(klass, "wait-for-keyframe")) g_object_set(element, "wait-for-keyframe", TRUE, nullptr);
        if (g_object_class_find_property(klass, "request-keyframe")) g_object_set(element, "request-keyframe", TRUE, nullptr);
    }
}

void on_incoming_pad(GstElement*, GstPad* pad, gpointer data) {
    // Source pads carry the guest's media out of webrtcbin; its sink pads belong to the sending
    // side and are ignored.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    auto* rx = static_cast<Receive*>(data);
    auto* pipeline = static_cast<GstElement*>(g_weak_ref_get(&rx->pipeline));
    if (!pipeline) return;
    GstElement* decode = gst_element_factory_make("decodebin", nullptr);
    if (decode) {
        // Both handlers are connected before the element starts, so nothing it creates or exposes
        // goes unnoticed.
        g_signal_connect(decode, "deep-element-added", G_CALLBACK(on_deep_element), nullptr);
        g_signal_connect(decode, "pad-added", G_CALLBACK(on_decoded_pad), rx);
        gst_bin_add(GST_BIN(pipeline), decode);
        gst_element_sync_state_with_parent(decode);
        GstPad* sink = gst_element_get_static_pad(decode, "sink");
        (void)gst_pad_link(pad, sink);
        gst_object_unref(sink);
    }
    gst_object_unref(pipeline);
}

// Releases a handler's data when its connection goes away. T must be the type the data was created
// as, since the pointer itself no longer tells.
template <class T>
void delete_data(gpointer data, GClosure*) {
    delete static_cast<T*>(data);
}

// Retunes the encoder and the scaling target of a pipeline. The names "venc" and "rcaps" have to
// match those in launch_description, because an element that is not found is silently passed over.
// For Low the encoder gets 500000 bit/s and the filter 640x360, while the source keeps its own
// size.
void set_send_caps(GstElement* pipeline, Quality q) {
    const auto p = send_profile(q);
    if (GstElement* venc = gst_bin_get_by_name(GST_BIN(pipeline), "venc")) {
        g_object_set(venc, "target-bitrate", static_cast<gint>(p.bitrate), nullptr);
        gst_object_unref(venc);
    }
    if (GstElement* rcaps = gst_bin_get_by_name(GST_BIN(pipeline), "rcaps")) {
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "I420", "width", G_TYPE_INT,
                                            static_cast<gint>(p.width), "height", G_TYPE_INT,
                                            static_cast<gint>(p.height), "pixel-aspect-ratio", GST_TYPE_FRACTION, 1,
                                            1, nullptr);
        g_object_set(rcaps, "caps", caps, nullptr);
        // The element took its own reference when the property was set, so this one is ours to
        // drop.
        gst_caps_unref(caps);
        gst_object_unref(rcaps);
    }
}


// One statistics poll's answer, handed from GStreamer's thread to the statistics thread.
struct StatsPoll {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<Counters> counters;
};

// The data is a shared pointer on the heap, freed with the promise, so a reply that comes after
// poll_stats gave up still has a valid place to go. The promise is not released here, because
// poll_stats drops its own reference.
void on_stats_reply(GstPromise* promise, gpointer data) {
    auto& poll = *static_cast<std::shared_ptr<StatsPoll>*>(data);
    if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return;
    const GstStructure* reply = gst_promise_get_reply(promise);
    if (!reply) return;
    Counters counters = read_counters(reply);
    std::lock_guard lock(poll->lock);
    poll->counters = counters;
    poll->ready.notify_all();
}

// Waits `span` in short steps, so a released peer's thread ends promptly; false once stopped.
bool nap(const std::atomic<bool>& stop, std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (!stop.load()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until) return true;
        // Sleeping no longer than the time left keeps the last step from overshooting the span.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, kStopCheck));
    }
    return false;
}

// Asks webrtcbin for its statistics once a second; the rates cover the span between two replies.
void poll_stats(GstElement* webrtc, PeerMedia& media, const std::atomic<bool>& stop) {
    // The counters are running totals, so the first reply gives nothing but a starting point;
    // figures appear from the second on.
    std::optional<std::pair<Counters, std::chrono::steady_clock::time_point>> baseline;
    while (nap(stop, std::chrono::seconds(1))) {
        auto poll = std::make_shared<StatsPoll>();
        GstPromise* promise = gst_promise_new_with_change_func(
            on_stats_reply, new std::shared_ptr<StatsPoll>(poll),
            [](gpointer data) { delete static_cast<std::shared_ptr<StatsPoll>*>(data); });
        g_signal_emit_by_name(webrtc, "get-stats", nullptr, promise);
        gst_promise_unref(promise);
        std::optional<Counters> got;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Waits up to 2 s in steps of kStopCheck, so that a released peer is noticed even if the
        // reply does not come.
        while (!stop.load() && !got && std::chrono::steady_clock::now() < until) {
            std::unique_lock lock(poll->lock);
            poll->ready.wait_for(lock, kStopCheck, [&] { return poll->counters.has_value(); });
            got = poll->counters;
        }
        // After a missed reply the old baseline stays. The next rates then cover the longer span,
        // and the elapsed time is measured from that same baseline, so they remain right.
        if (!got) continue;
        const auto now = std::chrono::steady_clock::now();
        if (baseline) {
            const double elapsed = std::chrono::duration<double>(now - baseline->second).count();
            const std::optional<VideoSize> size = *media.video_size.lock();
            *media.stats.lock() = rates(baseline->first, *got, elapsed, size);
        }
        baseline = std::pair{*got, now};
    }
}

}  // namespace

// Reads a field whatever numeric type it was stored with. None is returned when the field is
// absent or has a type not tested here, so callers can tell "unknown" from zero.
std::optional<double> number(const GstStructure* entry, const char* field) {
    const GValue* v = gst_structure_get_value(entry, field);
    if (!v) return std::nullopt;
    if (G_VALUE_HOLDS_UINT64(v)) return static_cast<double>(g_value_get_uint64(v));
    if (G_VALUE_HOLDS_INT64(v)) return static_cast<double>(g_value_get_int64(v));
    if (G_VALUE_HOLDS_UINT(v)) return static_cast<double>(g_value_get_uint(v));
    if (G_VALUE_HOLDS_INT(v)) return static_cast<double>(g_value_get_int(v));
    if (G_VALUE_HOLDS_DOUBLE(v)) return g_value_get_double(v);
    return std::nullopt;
}

// The reply is a structure whose fields are themselves structures, one per statistics entry. Byte
// and packet counts are summed over the streams, so sound and picture are reported together.
Counters read_counters(const GstStructure* reply) {
    Counters out;
    const int n = gst_structure_n_fields(reply);
    for (int i = 0; i < n; ++i) {
        const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
        if (!v || !GST_VALUE_HOLDS_STRUCTURE(v)) continue;
        const GstStructure* entry = gst_value_get_structure(v);
        GstWebRTCStatsType type{};
        if (!gst_structure_get_enum(entry, "type", GST_TYPE_WEBRTC_STATS_TYPE, reinterpret_cast<gint*>(&type)))
            continue;
        switch (type) {
            case GST_WEBRTC_STATS_INBOUND_RTP:
                out.bytes_received += number(entry, "bytes-received").value_or(0.0);
                if (auto p = number(entry, "packets-received")) out.packets_received += *p;
                // RTP's loss count can turn negative when duplicates arrive, so such a value
                // counts as no loss.
                if (auto p = number(entry, "packets-lost")) out.packets_lost += std::max(*p, 0.0);
                break;
            case GST_WEBRTC_STATS_OUTBOUND_RTP: out.bytes_sent += number(entry, "bytes-sent").value_or(0.0); break;
            case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
                // The worst round trip of the streams is kept: 0.03 s and 0.05 s give 0.05 s. Zero
                // is treated as not measured yet.
                if (auto r = number(entry, "round-trip-time"); r && *r > 0.0) out.rtt = std::max(out.rtt.value_or(0.0), *r);
                break;
            default: break;
        }
    }
    return out;
}

// Turns two totals into figures for the time between them. 250000 more bytes in 2 s give 250000 *
// 8 / 1000 / 2 = 1000 kbit/s. A total that went down counts as no growth, so the rates cannot be
// negative.
PeerStats rates(const Counters& before, const Counters& now, double elapsed, std::optional<VideoSize> video_size) {
    PeerStats out;
    if (elapsed > 0.0) {
        out.kbps_in = static_cast<float>(std::max(now.bytes_received - before.bytes_received, 0.0) * 8.0 / 1000.0 / elapsed);
        out.kbps_out = static_cast<float>(std::max(now.bytes_sent - before.bytes_sent, 0.0) * 8.0 / 1000.0 / elapsed);
    }
    const double received = std::max(now.packets_received - before.packets_received, 0.0);
    const double lost = std::max(now.packets_lost - before.packets_lost, 0.0);
    // The share is taken of the packets expected, not of those received: 95 received and 5 lost
    // give 5 %. With no packets in the span the loss is 0, which avoids a division by zero.
    out.loss_pct = received + lost > 0.0 ? static_cast<float>(lost * 100.0 / (received + lost)) : 0.0f;
    // Converted from seconds to milliseconds; the field is left as it was when no round trip is
    // known.
    if (now.rtt) out.rtt_ms = static_cast<float>(*now.rtt * 1000.0);
    out.video_size = video_size;
    return out;
}

// Standard and High send the same picture size and differ in bit rate. The final return covers a
// value outside the enumeration and equals Standard.
SendProfile send_profile(Quality q) {
    switch (q) {
        case Quality::Low: return {640, 360, 500'000};
        case Quality::Standard: return {1280, 720, 1'500'000};
        case Quality::High: return {1280, 720, 3'000'000};
    }
    return {1280, 720, 1'500'000};
}

// Builds the sending half of the pipeline as text; the receiving half is added later, as pads
// appear. Peer::start and set_send_caps look elements up by the names given here, so a name must
// be changed in both places.
std::string launch_description(Quality q) {
    const auto p = send_profile(q);
    // The video source stays at 1280x720 whatever the quality, and the scaler after it makes the
    // sent size. Both sources stamp buffers as they arrive, so push() sets no times. The leaky
    // queues drop old data when the encoder falls behind: video holds two frames at most, sound
    // 200000000 ns, which is 200 ms.
    return fmt::format(
        "webrtcbin name=webrtc bundle-policy=max-bundle latency=150 "
        "appsrc name=vsrc is-live=true format=time do-timestamp=true "
        "caps=video/x-raw,format=RGBA,width={},height={},framerate={}/1 ! queue leaky=downstream max-size-buffers=2 ! "
        "videoconvert ! videoscale ! capsfilter name=rcaps "
        "caps=video/x-raw,format=I420,width={},height={},pixel-aspect-ratio=1/1 ! vp8enc name=venc deadline=1 "
        "cpu-used=8 target-bitrate={} end-usage=cbr keyframe-max-dist={} error-resilient=partitions threads=4 ! "
        "rtpvp8pay pt=96 picture-id-mode=15-bit ! "
        "application/x-rtp,media=video,encoding-name=VP8,payload=96,clock-rate=90000 ! webrtc. "
        "appsrc name=asrc is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! queue leaky=downstream "
        "max-size-time=200000000 ! audioconvert ! audioresample ! opusenc bitrate=64000 ! rtpopuspay pt=111 ! "
        "application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000 ! webrtc.",
        1280, 720, kSendFps, p.width, p.height, p.bitrate, kKeyframeDistance, 48000, 2);
}

IceSettings ice_settings(const std::vector<IceServer>& servers) {
    IceSettings out;
    for (const auto& server : servers) {
        for (const std::string& url : server.urls) {
            std::string_view u = url;
            if (u.starts_with("stun:")) {
                // webrtcbin has a single STUN property, so the first URL wins and later ones are
                // skipped, while TURN servers are collected in a list.
                if (!out.stun) out.stun = "stun://" + std::string(strip_slashes(u.substr(5)));
                continue;
            }
            const auto colon = u.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view scheme = u.substr(0, colon);
            // Schemes other than these two, "stuns" among them, are left out.
            if (scheme != "turn" && scheme != "turns") continue;
            out.turn.push_back(fmt::format("{}://{}:{}@{}", scheme, encode_credential(server.username.value_or("")),
                                           encode_credential(server.credential.value_or("")),
                                           strip_slashes(u.substr(colon + 1))));
        }
    }
    return out;
}

// Gives the listed decoders a rank of none, which keeps decodebin from choosing them on its own.
// The registry is shared by the process, so this applies to other pipelines in it too, and once is
// enough. Names that are not installed are skipped.
void prefer_software_decoders() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* name : {"nvvp8dec", "nvvp9dec", "vavp8dec", "vavp9dec", "vaapivp8dec", "vaapivp9dec",
                                 "d3d11vp8dec", "d3d11vp9dec", "d3d12vp8dec", "d3d12vp9dec", "vtdec_hw"}) {
            if (GstPluginFeature* f = gst_registry_lookup_feature(gst_registry_get(), name)) {
                gst_plugin_feature_set_rank(f, GST_RANK_NONE);
                gst_object_unref(f);
            }
        }
    });
}

kelvra::Result<std::shared_ptr<Peer>> Peer::start(std::uint8_t slot, Quality quality,
                                                  const std::vector<IceServer>& ice, std::uint32_t width,
                                                  std::uint32_t height, PayloadSender send) {
    // Has to come before decodebin picks a decoder, which happens when the guest's media arrives.
    prefer_software_decoders();
    GError* error = nullptr;
    GstElement* parsed = gst_parse_launch(launch_description(quality).c_str(), &error);
    // The parser can return an element together with an error, so both are checked and both
    // released.
    if (!parsed || error) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        if (parsed) gst_object_unref(parsed);
        return std::unexpected(kelvra::Error(why).context("WebRTC pipeline (is gstreamer1.0-nice installed?)"));
    }
    if (!GST_IS_PIPELINE(parsed)) {
        gst_object_unref(parsed);
        return kelvra::fail("not a pipeline");
    }
    // From here on the Peer owns what is created, so the early returns below leave the clean-up to
    // its destructor.
    auto peer = std::shared_ptr<Peer>(new Peer());
    // One reference of our own, whether the parser handed out a floating one or not.
    if (g_object_is_floating(parsed)) gst_object_ref_sink(parsed);
    peer->pipeline_ = parsed;
    // Each lookup returns a reference of its own; the destructor gives it back.
    peer->webrtc_ = gst_bin_get_by_name(GST_BIN(peer->pipeline_), "webrtc");
    peer->vsrc_ = gst_bin_get_by_name(GST_BIN(peer->pipeline_), "vsrc");
    peer->asrc_ = gst_bin_get_by_name(GST_BIN(peer->pipeline_), "asrc");

    const IceSettings settings = ice_settings(ice);
    if (settings.stun) g_object_set(peer->webrtc_, "stun-server", settings.stun->c_str(), nullptr);
    for (const auto& turn : settings.turn) {
        gboolean added = FALSE;
        g_signal_emit_by_name(peer->webrtc_, "add-turn-server", turn.c_str(), &added);
    }

    // A GWeakRef is tied to its address, so the struct goes on the heap first and the reference is
    // initialised in place. The closure's notify frees both.
    auto* sig = new Signalling{slot, std::move(send), {}};
    g_weak_ref_init(&sig->webrtc, peer->webrtc_);
    g_signal_connect_data(peer->webrtc_, "on-negotiation-needed", G_CALLBACK(on_negotiation_needed), sig,
                          [](gpointer data, GClosure*) {
                              auto* s = static_cast<Signalling*>(data);
                              g_weak_ref_clear(&s->webrtc);
                              delete s;
                          },
                          GConnectFlags{});
    // The candidate handler shares the negotiation's data, which lives as long as webrtcbin.
    g_signal_connect(peer->webrtc_, "on-ice-candidate", G_CALLBACK(on_ice_candidate), sig);
    g_signal_connect_data(peer->webrtc_, "notify::connection-state", G_CALLBACK(on_connection_state),
                          new StateWatch{slot, peer->media_}, delete_data<StateWatch>, GConnectFlags{});
    // This data also serves the decoder handlers further down the chain, but the connection made
    // here is the one that frees it.
    auto* rx = new Receive{{}, peer->media_, width, height};
    g_weak_ref_init(&rx->pipeline, peer->pipeline_);
    g_signal_connect_data(peer->webrtc_, "pad-added", G_CALLBACK(on_incoming_pad), rx,
                          [](gpointer data, GClosure*) {
                              auto* r = static_cast<Receive*>(data);
                              g_weak_ref_clear(&r->pipeline);
                              delete r;
                          },
                          GConnectFlags{});

    // The bus: an error fails the peer. Statistics once a second. Both end with the peer.
    try {
        GstBus* bus = gst_element_get_bus(peer->pipeline_);
        peer->bus_thread_ = std::thread([bus, media = peer->media_, stop = peer->stop_, slot] {
            while (!stop->load()) {
                // The time limit makes the thread look at its stop flag about four times a second.
                // Messages that are not errors are taken off the bus and discarded by this call.
                GstMessage* m = gst_bus_timed_pop_filtered(bus, 250 * GST_MSECOND, GST_MESSAGE_ERROR);
                if (!m) continue;
                GError* err = nullptr;
                gst_message_parse_error(m, &err, nullptr);
                logger()->error("slot {}: {}", slot, err ? err->message : "pipeline error");
                if (err) g_error_free(err);
                gst_message_unref(m);
                *media->state.lock() = PeerState::Failed;
            }
            gst_object_unref(bus);
        });
        pthread_setname_np(peer->bus_thread_.native_handle(), "call-peer-bus");
        // The plain webrtc pointer stays valid because the destructor joins this thread before it
        // releases the element.
        peer->stats_thread_ = std::thread([webrtc = peer->webrtc_, media = peer->media_, stop = peer->stop_] {
            poll_stats(webrtc, *media, *stop);
        });
        pthread_setname_np(peer->stats_thread_.native_handle(), "call-peer-stats");
    } catch (const std::system_error& e) {
        // The destructor stops whichever thread did start and takes the pipeline down.
        return std::unexpected(kelvra::Error(e.what()).context("start WebRTC"));
    }

    // Playback starts last, because it sets off the negotiation and the handlers must be in place
    // by then. Failures that show up after this call arrive on the bus instead.
    if (gst_element_set_state(peer->pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        // The peer's destructor sets the pipeline to NULL and lets it go.
        return std::unexpected(kelvra::Error("the pipeline refused to play").context("start WebRTC"));
    return peer;
}

Peer::~Peer() {
    // The flag must be raised before the joins, since both threads loop until they see it.
    // Stopping the pipeline next ends the streaming threads that feed the callbacks.
    stop_->store(true);
    if (pipeline_) gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (bus_thread_.joinable()) bus_thread_.join();
    if (stats_thread_.joinable()) stats_thread_.join();
    // A callback on one of webrtcbin's own threads may still hold the pipeline for an instant. Were its
    // reference the last, the pipeline would be torn down on that thread, which cannot end itself, and
    // the whole pipeline would stay behind; so the last reference is dropped here, after a short wait.
    if (pipeline_) {
        // Waits at most 400 * 5 ms = 2 s for the count to fall to our own reference, then goes on
        // regardless.
        for (int i = 0; i < 400 && GST_OBJECT_REFCOUNT_VALUE(pipeline_) > 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The children are released first and the pipeline last. The null check covers a peer whose
    // pipeline was not built.
    for (GstElement* e : {asrc_, vsrc_, webrtc_, pipeline_})
        if (e) gst_object_unref(e);
}

// Sends one frame and the sound that goes with it, or passes both to `sink_` when one is set. What
// arrives must match the fixed source caps: RGBA at 1280x720, and interleaved stereo floats at 48
// kHz.
void Peer::push(const FramePtr& frame, std::span<const float> samples) const {
    if (sink_) {
        sink_(frame, samples);
        return;
    }
    if (!vsrc_ || !asrc_) return;
    auto video = kelvra_media::FrameBytes::lend(frame);
    (void)gst_app_src_push_buffer(GST_APP_SRC(vsrc_), video.release());
    // The size is in bytes: 960 samples, which are 480 per channel or 10 ms, need 3840. The source
    // takes over the buffer when it is pushed, so it is not released here.
    GstBuffer* audio = gst_buffer_new_allocate(nullptr, samples.size_bytes(), nullptr);
    GstMapInfo map;
    if (gst_buffer_map(audio, &map, GST_MAP_WRITE)) {
        // Little-endian like the caps say; this machine's floats already are.
        std::memcpy(map.data, samples.data(), samples.size_bytes());
        gst_buffer_unmap(audio, &map);
    }
    (void)gst_app_src_push_buffer(GST_APP_SRC(asrc_), audio);
}

void Peer::apply_answer(std::string_view sdp) const {
    if (!webrtc_) return;
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new(&msg);
    const std::string text(sdp);
    // Text without a media section can still parse, yet there is nothing in it to connect to, so
    // it is refused as well.
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), text.size(), msg) != GST_SDP_OK ||
        gst_sdp_message_medias_len(msg) == 0) {
        logger()->warn("bad answer SDP: {}", "no media description could be read");
        gst_sdp_message_free(msg);
        return;
    }
    // The description takes ownership of the message, so from here freeing the answer frees both;
    // only the refusal above frees the message by itself.
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
    g_signal_emit_by_name(webrtc_, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void Peer::add_candidate(std::uint32_t line_index, const std::string& candidate) const {
    // The index must name the same media section as in the offer, since candidates are matched to
    // sections by it.
    if (webrtc_) g_signal_emit_by_name(webrtc_, "add-ice-candidate", line_index, candidate.c_str());
}

// Works on a running pipeline and leaves webrtcbin alone, so the change needs no new offer.
void Peer::set_quality(Quality quality) const {
    if (pipeline_) set_send_caps(pipeline_, quality);
}

}  // namespace kelvra_2::peer

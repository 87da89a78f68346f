// Streams to local receivers: an SRT listener in this process and nginx with its RTMP module.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/core/percent.hpp"
#include "kelvra/core/redact.hpp"
#include "kelvra/media/output/output.hpp"
#include "rig.hpp"

namespace {

using namespace kelvra_media::output;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Compared as a whole with the Failed text, so any change of wording in the output has to be made
// here too.
const std::string connect_text =
    "Could not connect to the server. Check your internet connection, the server URL and any firewall.";

// Tests whether something accepts TCP on the loopback port; the connection is closed again without
// sending a byte.
bool can_connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// Probes until the file shows both streams: a receiver may still be writing its last bytes.
std::optional<nlohmann::json> probe_av(const fs::path& file, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (fs::exists(file)) {
            // An unfinished file may fail to probe or show only one stream; both cases count as
            // "not yet" and lead to another try.
            auto p = rig::probe(file);
            if (p && rig::stream_of(*p, "video") && rig::stream_of(*p, "audio")) return p;
        }
        // Checked after the probe, so a file that already exists gets at least one attempt even
        // with a zero limit.
        if (std::chrono::steady_clock::now() > end) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

// nginx with the RTMP module on a free loopback port, recording every published stream as <key>.flv.
class Nginx {
public:
    // Writes the configuration, spawns nginx and waits for its port. Fatal gtest assertions cannot
    // be used in a constructor, so problems are recorded with EXPECT and the test itself has to
    // check up() before going on.
    Nginx() {
        root_ = rig::temp_dir("nginx");
        fs::create_directories(root_ / "rec");
        fs::create_directories(root_ / "logs");
        port_ = rig::free_port();
        // Doubled braces are literal ones for fmt; {0} is the temporary root and {1} the port.
        // With daemon and master process off, nginx stays the very process that was spawned, so
        // the child handle controls the server. record_unique off keeps the plain <key>.flv name
        // that recording() builds.
        std::string conf = fmt::format(R"(load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;
daemon off;
master_process off;
worker_processes 1;
error_log {0}/logs/error.log info;
pid {0}/nginx.pid;
events {{ worker_connections 64; }}
rtmp {{
  server {{
    listen 127.0.0.1:{1};
    application live {{
      live on;
      record all;
      record_path {0}/rec;
      record_unique off;
    }}
  }}
}}
)",
                                       root_.string(), port_);
        EXPECT_TRUE(kelvra::files::write_atomic(root_ / "nginx.conf", conf));
        auto child = kelvra::process::spawn({"/usr/sbin/nginx", "-p", root_.string(), "-c",
                                             (root_ / "nginx.conf").string(), "-e",
                                             (root_ / "logs/error.log").string()});
        EXPECT_TRUE(child) << (child ? "" : child.error().text());
        if (child) child_ = std::move(*child);
        // Waits at most 100 × 50 ms = 5 s and ends quietly either way.
        for (int i = 0; i < 100 && !can_connect(port_); ++i) std::this_thread::sleep_for(50ms);
    }
    // Dropping the child kills nginx's process group.
    ~Nginx() = default;

    std::uint16_t port() const { return port_; }
    fs::path recording(const std::string& name) const { return root_ / "rec" / (name + ".flv"); }
    // An answering port alone would not do: another process could hold it while nginx has already
    // exited.
    bool up() const { return child_.running() && can_connect(port_); }

private:
    fs::path root_;
    std::uint16_t port_ = 0;
    kelvra::process::Child child_;
};

// Publishes two seconds of media (60 frames at 30 fps) to a real server, then checks both what was
// recorded and what was logged. The log capture is created first so that it covers the start of
// the output.
TEST(OutputRtmp, NginxReceivesH264AndAacWithoutTheKeyInTheLog) {
    ASSERT_TRUE(fs::exists("/usr/sbin/nginx"));
    rig::LogCapture log;
    Nginx nginx;
    ASSERT_TRUE(nginx.up());
    const std::string key = "k3y-Sup3rSecret";
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    // This URL ends in a slash and the one in the next test does not; the log check below expects
    // exactly one slash before the key's place.
    auto out = Output::start_with(Stream{fmt::format("rtmp://127.0.0.1:{}/live/", nginx.port()), key}, s);
    ASSERT_TRUE(out) << out.error().text();
    // Ten batches of six frames: each 20 ms pause follows 200 ms of media, so this runs faster
    // than real time but still gives the bounded queue moments to drain.
    for (std::uint64_t n = 0; n < 60; n += 6) {
        rig::push_frames(*out, 320, 240, 30, n, 6);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(rig::is_running(rig::wait_status(*out->status(), rig::is_running, 5s)));
    // The output has to reach Stopped before the recording is probed, because the tail of the
    // stream is still being sent until then.
    out->stop();
    auto last = rig::wait_status(*out->status(), rig::is_stopped, 10s);
    ASSERT_TRUE(rig::is_stopped(last)) << status_name(last);

    auto p = probe_av(nginx.recording(key), 5s);
    ASSERT_TRUE(p) << "nginx recorded nothing playable";
    EXPECT_EQ((*rig::stream_of(*p, "video"))["codec_name"], "h264");
    EXPECT_EQ((*rig::stream_of(*p, "audio"))["codec_name"], "aac");

    auto text = log.text();
    // Shows that the capture really holds the pipeline line; with an empty log the search for the
    // key below would pass without proving anything.
    EXPECT_NE(text.find("output pipeline: "), std::string::npos);
    EXPECT_NE(text.find(fmt::format("rtmp2sink location=\"rtmp://127.0.0.1:{}/live/***\"", nginx.port())),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;
}

// Uses a port nobody listens on, so the connection is refused, and follows the failure through the
// status, the pipeline and the log.
TEST(OutputRtmp, NothingListeningFailsWithTheConnectSentence) {
    rig::LogCapture log;
    const std::string key = "refused-Secret-key";
    std::uint16_t port = rig::free_port();
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    auto out = Output::start_with(Stream{fmt::format("rtmp://127.0.0.1:{}/live", port), key}, s);
    // Starting succeeds even with no server: the connection error arrives later, through the
    // status.
    ASSERT_TRUE(out) << out.error().text();
    rig::push_frames(*out, 320, 240, 30, 0, 10);
    auto last = rig::wait_status(*out->status(), rig::is_failed, 10s);
    ASSERT_TRUE(rig::is_failed(last)) << status_name(last);
    EXPECT_EQ(std::get<Failed>(last).text, connect_text);
    // The failure alone must bring the pipeline down to NULL; stop() has not been called yet.
    EXPECT_EQ(rig::pipeline_state(out->pipeline()), GST_STATE_NULL);
    // A failed output ignores pushes and stops.
    rig::push_frames(*out, 320, 240, 30, 10, 5);
    out->stop();
    // stop() must not replace Failed with Stopped, or the reason for the failure would be lost.
    EXPECT_TRUE(rig::is_failed(out->status()->get()));

    auto text = log.text();
    EXPECT_NE(text.find("error kelvra_media::output: output error: "), std::string::npos) << text;
    // The technical reason belongs in the log, while the status text carries only the advice.
    EXPECT_NE(text.find("refused"), std::string::npos) << text;
    EXPECT_EQ(text.find(key), std::string::npos) << text;
}

// Masking must go by the key's position, not its value: replacing every "used" would turn
// "refused" into "ref***", and replacing every "e" would garble the whole description.
TEST(OutputRtmp, AKeyThatIsPartOfTheErrorStillGetsTheAdviceAndLogsOnlyWhereItWasPlaced) {
    // "used" is inside "refused"; a one-letter key is inside almost every word of the description.
    for (const std::string key : {"used", "e"}) {
        SCOPED_TRACE(key);
        rig::LogCapture log;
        const std::uint16_t port = rig::free_port();
        const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
        const Stream target{fmt::format("rtmp://127.0.0.1:{}/live", port), key};
        // describe() returns the text with the key in it, so the expected log line can be built by
        // masking that one place by hand.
        auto expected = describe(target, s);
        ASSERT_TRUE(expected);
        // The leading path and the closing quote pin the match to the end of the location; a bare
        // "e" would be found much earlier in the text.
        const std::string placed = fmt::format("/live/{}\"", key);
        auto at = expected->find(placed);
        ASSERT_NE(at, std::string::npos);
        std::string masked = *expected;
        masked.replace(at, placed.size(), "/live/***\"");

        auto out = Output::start_with(target, s);
        ASSERT_TRUE(out) << out.error().text();
        rig::push_frames(*out, 320, 240, 30, 0, 10);
        auto last = rig::wait_status(*out->status(), rig::is_failed, 10s);
        ASSERT_TRUE(rig::is_failed(last)) << status_name(last);
        EXPECT_EQ(std::get<Failed>(last).text, connect_text);
        out->stop();

        // The description is logged with the key's place masked and nothing else touched.
        const auto text = log.text();
        // The newline closes the comparison, so extra text after the masked description would fail
        // it too.
        EXPECT_NE(text.find("output pipeline: " + masked + "\n"), std::string::npos) << text;
        EXPECT_EQ(std::get<Failed>(last).text.find("***"), std::string::npos);
    }
}

// Covers stop() when the sink cannot finish: the output first reports Stopping, and must then give
// up waiting and end as Stopped, not Failed.
TEST(OutputStop, AnEndOfStreamThatNeverArrivesEndsStoppedAfterFiveSeconds) {
    // A server that accepts the connection and never answers: the sink waits, end-of-stream never drains.
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero, so the kernel picks a free port, which getsockname reads back below.
    // The listener keeps holding it, so nobody else can take it meanwhile.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // accept() is never called: the kernel completes connections from the backlog by itself, so
    // the client connects but gets no reply to its handshake.
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    const OutputSettings s{.width = 160, .height = 120, .fps = 30, .bitrate_kbps = 300};
    auto out = Output::start_with(Stream{fmt::format("rtmp://127.0.0.1:{}/live", ntohs(a.sin_port)), "k"}, s);
    ASSERT_TRUE(out) << out.error().text();
    rig::push_frames(*out, 160, 120, 30, 0, 15);
    out->stop();
    auto right_after = out->status()->get();
    // stop() returns before the stream has drained, so the status read straight after it must be
    // the intermediate one.
    EXPECT_TRUE(std::holds_alternative<Stopping>(right_after)) << status_name(right_after);
    // 15 s leaves a wide margin above the five seconds, so a slow machine does not fail the test.
    auto last = rig::wait_status(*out->status(), rig::is_stopped, 15s);
    ASSERT_TRUE(rig::is_stopped(last)) << status_name(last);
    EXPECT_EQ(rig::pipeline_state(out->pipeline()), GST_STATE_NULL);
    ::close(listener);
}

// The receiving end of the SRT test. It owns the pipeline and collects the stream id of each
// connecting caller; the signal can fire on a GStreamer thread, so stream_ids is accessed under
// the mutex.
struct SrtReceiver {
    GstElement* pipeline = nullptr;
    std::mutex mutex;
    std::vector<std::string> stream_ids;

    // Static because the signal needs a plain C callback; the object comes back through the user
    // data. Returning TRUE admits the caller, and a missing id is stored as an empty string.
    static gboolean on_connecting(GstElement*, gpointer, gchar* stream_id, gpointer self) {
        auto* r = static_cast<SrtReceiver*>(self);
        std::lock_guard lock(r->mutex);
        r->stream_ids.emplace_back(stream_id ? stream_id : "");
        return TRUE;
    }

    ~SrtReceiver() {
        if (pipeline) {
            // GStreamer requires an element to be in the NULL state before its last reference is
            // dropped.
            gst_element_set_state(pipeline, GST_STATE_NULL);
            gst_object_unref(pipeline);
        }
    }
};

// Runs an encrypted SRT connection inside this process and checks three things: the sink's
// options, the media and stream id that arrive, and that neither secret reaches the log.
TEST(OutputSrt, ListenerReceivesMpegTsAndTheKeyOnlyAsStreamId) {
    // Needed here because the receiver's pipeline is built before any Output has been started.
    gst_init(nullptr, nullptr);
    rig::LogCapture log;
    // SRT runs over UDP, so a port that is free for TCP would say nothing.
    std::uint16_t port = rig::free_port(rig::Transport::Udp);
    fs::path received = rig::temp_dir("srt") / "received.ts";
    // An encrypted stream: the passphrase sits in the URL's query, as users paste it.
    const std::string passphrase = "correct horse-battery";
    SrtReceiver rx;
    GError* err = nullptr;
    // authentication=true is what makes srtsrc raise caller-connecting. The passphrase is quoted
    // because its space would otherwise split the launch description.
    rx.pipeline = gst_parse_launch(
        fmt::format("srtsrc name=src authentication=true uri=srt://127.0.0.1:{}?mode=listener passphrase=\"{}\" ! "
                    "filesink location=\"{}\"",
                    port, passphrase, quote(received.string()))
            .c_str(),
        &err);
    ASSERT_EQ(err, nullptr) << err->message;
    GstElement* src = gst_bin_get_by_name(GST_BIN(rx.pipeline), "src");
    // Connected before the pipeline plays, so the first caller cannot slip past the handler.
    g_signal_connect(src, "caller-connecting", G_CALLBACK(&SrtReceiver::on_connecting), &rx);
    gst_object_unref(src);
    ASSERT_NE(gst_element_set_state(rx.pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);

    // Characters that would add srtsink options or cut the URI if they were not encoded.
    const std::string key = "key&mode=listener#cut?x:y";
    const OutputSettings s{.width = 320, .height = 240, .fps = 30, .bitrate_kbps = 800};
    auto out = Output::start_with(
        Stream{fmt::format("srt://127.0.0.1:{}?passphrase={}", port, kelvra::percent_encode(passphrase)), key}, s);
    ASSERT_TRUE(out) << out.error().text();

    // The sink is a caller with no option but the passphrase and the stream id.
    GstElement* sink = nullptr;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(out->pipeline()));
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* e = GST_ELEMENT(g_value_get_object(&item));
        // The extra reference keeps the sink alive after the value is reset, which drops the
        // iterator's own reference; it is released once the checks are done.
        if (std::string(GST_OBJECT_NAME(gst_element_get_factory(e))) == "srtsink") sink = GST_ELEMENT(gst_object_ref(e));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    ASSERT_NE(sink, nullptr);
    gint mode = -1;
    gchar* uri_text = nullptr;
    g_object_get(sink, "mode", &mode, "uri", &uri_text, nullptr);
    // The key contains "mode=listener", so a sink still in caller mode shows that this part was
    // not read as an option.
    EXPECT_EQ(mode, 1) << "caller";
    ASSERT_NE(uri_text, nullptr);
    GstUri* uri = gst_uri_from_string(uri_text);
    ASSERT_NE(uri, nullptr);
    // The query value comes back percent-decoded, so equality proves that the key survived
    // encoding unchanged.
    EXPECT_STREQ(gst_uri_get_query_value(uri, "streamid"), key.c_str());
    // (The passphrase itself is proven by the encrypted connection working.)
    EXPECT_TRUE(gst_uri_query_has_key(uri, "passphrase"));
    GList* keys = gst_uri_get_query_keys(uri);
    // Just passphrase and streamid: an unescaped "&" in the key would add "mode" as a third.
    EXPECT_EQ(g_list_length(keys), 2u);
    // Only the list is freed; the key strings in it belong to the URI.
    g_list_free(keys);
    gst_uri_unref(uri);
    g_free(uri_text);
    gst_object_unref(sink);

    for (std::uint64_t n = 0; n < 60; n += 6) {
        rig::push_frames(*out, 320, 240, 30, n, 6);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(rig::is_running(rig::wait_status(*out->status(), rig::is_running, 5s)));
    // Probed while the output still runs, which works because MPEG-TS needs no closing index to be
    // readable.
    auto p = probe_av(received, 8s);
    out->stop();
    auto last = rig::wait_status(*out->status(), rig::is_stopped, 10s);
    EXPECT_TRUE(rig::is_stopped(last)) << status_name(last);

    ASSERT_TRUE(p) << "nothing playable arrived";
    EXPECT_EQ((*p)["format"].value("format_name", ""), "mpegts");
    EXPECT_EQ((*rig::stream_of(*p, "video"))["codec_name"], "h264");
    EXPECT_EQ((*rig::stream_of(*p, "audio"))["codec_name"], "aac");
    {
        std::lock_guard lock(rx.mutex);
        ASSERT_FALSE(rx.stream_ids.empty());
        // The listener must see the original key, not its encoded form.
        EXPECT_EQ(rx.stream_ids.front(), key);
    }
    auto text = log.text();
    EXPECT_NE(text.find("srtsink uri=\"srt://127.0.0.1:"), std::string::npos) << text;
    // The URI carries the secrets percent-encoded, so a search for the plain text alone would miss
    // a leak.
    for (const auto& secret : {key, passphrase}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
        EXPECT_EQ(text.find(kelvra::percent_encode(secret)), std::string::npos) << text;
    }
}

}  // namespace

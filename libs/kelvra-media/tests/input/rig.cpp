#include "rig.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

#include <gst/app/gstappsink.h>
#include <png.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra_test_env.hpp"

namespace rig {

bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(10ms);
    }
}

fs::path temp_dir(std::string_view name) {
    fs::path dir = kelvra::testing::test_home() / "t" / std::string(name);
    fs::create_directories(dir);
    return dir;
}

Frame pattern(std::uint32_t w, std::uint32_t h, bool alpha) {
    Frame f = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = f.data.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x * 37);
            p[1] = static_cast<std::uint8_t>(y * 53);
            p[2] = static_cast<std::uint8_t>((x ^ y) * 29 + 7);
            p[3] = alpha ? static_cast<std::uint8_t>(255 - (x * 7 + y * 11) % 250) : 255;  // never 0: encoders may change hidden colours
        }
    return f;
}

Frame solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return Frame::solid(w, h, std::uint32_t{r} | std::uint32_t{g} << 8 | std::uint32_t{b} << 16 | std::uint32_t{a} << 24);
}

void write_png(const fs::path& path, const Frame& f) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = f.width;
    img.height = f.height;
    img.format = PNG_FORMAT_RGBA;
    ASSERT_TRUE(png_image_write_to_file(&img, path.c_str(), 0, f.data.data(), 0, nullptr)) << path;
}

namespace {

GstElement* parse(const std::string& description) {
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(description.c_str(), &err);
    if (err != nullptr) {
        ADD_FAILURE() << description << ": " << err->message;
        g_error_free(err);
    }
    return p;
}

// Runs a pipeline to its end.
void run_to_end(GstElement* p) {
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    GstMessage* msg = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_TRUE(msg != nullptr && GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS) << "fixture pipeline did not finish";
    if (msg != nullptr) gst_message_unref(msg);
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
}

}  // namespace

void make_clip(const fs::path& path, double secs, bool audio, const char* pattern) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    const int frames = static_cast<int>(secs * 30);
    std::string d = fmt::format(
        "videotestsrc num-buffers={} pattern={} ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux name=mux min-cluster-duration=100000000 ! filesink location=\"{}\"",
        frames, pattern, path.string());
    if (audio)
        d += fmt::format(" audiotestsrc num-buffers={} samplesperbuffer=1600 freq=440 ! audioconvert ! vorbisenc ! mux.",
                         frames);
    GstElement* p = parse(d);
    ASSERT_NE(p, nullptr);
    run_to_end(p);
    gst_object_unref(p);
}

std::string make_ts_clip(double secs) {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    const int frames = static_cast<int>(secs * 30);
    GstElement* p = parse(fmt::format(
        "videotestsrc num-buffers={} ! video/x-raw,width=320,height=240,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! mpegtsmux ! appsink name=out sync=false",
        frames));
    if (p == nullptr) return {};
    GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
    gst_element_set_state(p, GST_STATE_PLAYING);
    std::string out;
    while (GstSample* s = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND)) {
        GstBuffer* b = gst_sample_get_buffer(s);
        GstMapInfo m;
        if (gst_buffer_map(b, &m, GST_MAP_READ)) {
            out.append(reinterpret_cast<const char*>(m.data), m.size);
            gst_buffer_unmap(b, &m);
        }
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    return out;
}

LogCapture::LogCapture() : path_(kelvra::testing::test_home() / "input.log") {
    // Left open on purpose: input threads may still log while the program ends.
    std::FILE* f = std::fopen(path_.c_str(), "w");
    kelvra::log::init(kelvra::log::parse_filter("debug"), kelvra::log::Style::Never, f);
}

std::string LogCapture::text() const {
    kelvra::log::get("kelvra_media::input")->flush();
    auto r = kelvra::files::read_all(path_);
    return r ? *r : std::string();
}

std::size_t count(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (std::size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

std::uint16_t free_port(bool udp) {
    int fd = ::socket(AF_INET, udp ? SOCK_DGRAM : SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

GstState state_of(GstElement* pipeline) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 500 * GST_MSECOND);
    return state;
}

HttpServer::HttpServer(std::uint16_t port, std::string body, std::string content_type)
    : body_(std::move(body)), type_(std::move(content_type)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << "port " << port;
    EXPECT_EQ(::listen(fd_, 16), 0);
    thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
}

void HttpServer::serve() {
    while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        timeval limit{1, 0};  // a client that stops reading cannot hold the server
        ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Reads the request head (bounded), then answers and closes.
        std::string head;
        char buf[4096];
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop_) {
            pollfd q{c, POLLIN, 0};
            if (::poll(&q, 1, 50) <= 0) continue;
            ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            head.append(buf, static_cast<std::size_t>(n));
        }
        if (head.rfind("GET ", 0) == 0) {
            ++requests_;
            std::string reply = fmt::format(
                "HTTP/1.1 200 OK\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", type_,
                body_.size());
            reply += body_;
            std::size_t sent = 0;
            while (sent < reply.size() && !stop_) {
                ssize_t n = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
        }
        ::close(c);
    }
}

void InputTest::SetUp() {
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    baseline_ = kelvra_media::input::input_threads_running();
}

void InputTest::TearDown() { EXPECT_TRUE(threads_ended()) << kelvra_media::input::input_threads_running() << " input threads left"; }

bool InputTest::threads_ended(std::chrono::milliseconds limit) {
    return wait_until([&] { return kelvra_media::input::input_threads_running() <= baseline_; }, limit);
}

}  // namespace rig

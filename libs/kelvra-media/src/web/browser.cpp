/*
 * Turns a web page into a stream of frames. BrowserSource::run() starts a headless browser with
 * its own profile folder and debugging port, polls until the browser lists a page, connects to it,
 * sends the setup commands and then streams screenshots to the callback. Session carries the
 * DevTools traffic over one WebSocket. The stop flag is polled throughout, and a stop counts as
 * success, not as an error. The BrowserSource destructor ends the browser and deletes the profile,
 * whichever way run() returns.
 */
#include "kelvra/media/web/browser.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "kelvra/core/clock.hpp"
#include "kelvra/net/http_client.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/media/web/devtools.hpp"

namespace kelvra_media::input {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto kEndpointWait = 20s;
constexpr auto kEndpointPoll = 200ms;
// One budget for the TCP connection and the WebSocket handshake together, because connect() sets
// its deadline once.
constexpr auto kConnectLimit = 10s;
// How often the stream loop looks at the stop flag.
constexpr auto kSlice = 300ms;
// Limits the body of the page list reply.
constexpr std::size_t kListMax = std::size_t{10} << 20;
// A full-HD PNG screenshot in base64 stays well below this.
constexpr std::size_t kMessageMax = std::size_t{64} << 20;

// Splits the variable on whitespace only. Quotes have no special meaning, so an argument
// containing a space cannot be given this way.
std::vector<std::string> extra_args() {
    std::vector<std::string> out;
    const char* text = std::getenv("KELVRA_BROWSER_ARGS");
    if (!text) return out;
    std::istringstream in(text);
    std::string word;
    while (in >> word) out.push_back(word);
    return out;
}

// Stopped is a normal outcome, kept apart from errors so that run() can turn it into an empty
// success.
enum class Flow { Go, Stopped };

// One DevTools connection driven from the calling thread: every operation runs the io_context in short
// slices so the stop flag is seen between them, and only one operation is ever pending.
class Session {
public:
    // Keeps only a reference to the flag, which must outlive the session.
    Session(const std::atomic<bool>& stop) : stop_(stop), ws_(ioc_) {}

    kelvra::Result<Flow> connect(const Endpoint& ep) {
        auto deadline = kelvra::steady_now() + kConnectLimit;
        boost::system::error_code ec;
        bool done = false;
        // The connection goes to the loopback address whatever ep.host says; that name is used
        // only for the handshake's host field.
        tcp::endpoint addr(asio::ip::make_address_v4("127.0.0.1"), ep.port);
        ws_.next_layer().async_connect(addr, [&](boost::system::error_code e) {
            ec = e;
            done = true;
        });
        // After a stop or a timeout the operation is still pending, and its handler refers to
        // locals of this function. The io_context must not be run again from then on; the session
        // can only be closed or dropped.
        auto flow = run_until(done, deadline);
        if (!flow) return std::unexpected(flow.error().context("DevTools connection"));
        if (*flow == Flow::Stopped) return Flow::Stopped;
        if (ec) return std::unexpected(kelvra::Error(ec.message()).context("DevTools connection"));

        // A larger message makes the read fail, which ends the stream with an error.
        ws_.read_message_max(kMessageMax);
        done = false;
        ws_.async_handshake(fmt::format("{}:{}", ep.host, ep.port), ep.target, [&](boost::system::error_code e) {
            ec = e;
            done = true;
        });
        flow = run_until(done, deadline);
        if (!flow) return std::unexpected(flow.error().context("DevTools connection"));
        if (*flow == Flow::Stopped) return Flow::Stopped;
        if (ec) return std::unexpected(kelvra::Error(ec.message()).context("DevTools connection"));
        ws_.text(true);
        return Flow::Go;
    }

    // Returns once the command is written and does not wait for its reply. Replies are read later
    // by stream(), where handle() skips them. Ids count up from 1.
    kelvra::Result<Flow> send(std::string_view method, const nlohmann::json& params) {
        // The text is kept in a member because async_write does not copy it, and the write can
        // still be pending when a stop makes this function return.
        text_ = devtools_command(++counter_, method, params);
        boost::system::error_code ec;
        bool done = false;
        ws_.async_write(asio::buffer(text_), [&](boost::system::error_code e, std::size_t) {
            ec = e;
            done = true;
        });
        // No deadline here: the wait ends when the write completes or fails, or on a stop.
        auto flow = run_until(done, std::nullopt);
        if (!flow || *flow == Flow::Stopped) return flow;
        if (ec) return std::unexpected(kelvra::Error(ec.message()));
        return Flow::Go;
    }

    // Streams until stopped or the connection fails.
    kelvra::Result<void> stream(std::uint32_t width, std::uint32_t height, const FrameCallback& on_frame) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        bool done = false;
        // A new read starts only after the last message has been handled. The acknowledgement sent
        // from handle() therefore never runs beside a read, and both can share one io_context
        // loop.
        auto start_read = [&] {
            done = false;
            ws_.async_read(buffer, [&](boost::system::error_code e, std::size_t) {
                ec = e;
                done = true;
            });
        };
        start_read();
        while (true) {
            if (stop_.load()) {
                close();
                return {};
            }
            // A run that ends for lack of work leaves the context stopped, and without restart()
            // the next run_for would return at once.
            ioc_.restart();
            ioc_.run_for(kSlice);
            // The slice ended without a whole message; the read stays pending and goes on in the
            // next slice.
            if (!done) continue;
            if (ec) return kelvra::failf("browser closed: {}", ec.message());
            if (ws_.got_text()) {
                auto handled = handle(beast::buffers_to_string(buffer.data()), width, height, on_frame);
                if (!handled) return std::unexpected(handled.error());
                if (*handled == Flow::Stopped) {
                    close();
                    return {};
                }
            }
            // async_read appends to the buffer, so an old message left here would stand in front
            // of the next one and spoil its JSON.
            buffer.consume(buffer.size());
            start_read();
        }
    }

    // Drops the TCP connection without a WebSocket closing handshake, so stopping does not wait
    // for the browser to answer.
    void close() {
        boost::system::error_code ignored;
        ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        ws_.next_layer().close(ignored);
    }

private:
    // done belongs to the caller and is set by its handler inside run_for. It is tested first, so
    // a finished operation wins over a stop or a timeout. Both of those are noticed only between
    // slices, up to about 300 ms late.
    kelvra::Result<Flow> run_until(const bool& done, std::optional<kelvra::SteadyClock::time_point> deadline) {
        while (!done) {
            if (stop_.load()) return Flow::Stopped;
            if (deadline && kelvra::steady_now() >= *deadline) return kelvra::fail("timed out");
            ioc_.restart();
            ioc_.run_for(kSlice);
        }
        return Flow::Go;
    }

    // Only a failed or stopped acknowledgement ends the stream. Messages that are not screenshots,
    // and pictures that cannot be decoded, are skipped and the stream goes on.
    kelvra::Result<Flow> handle(const std::string& text, std::uint32_t width, std::uint32_t height,
                                const FrameCallback& on_frame) {
        auto msg = nlohmann::json::parse(text, nullptr, false);
        if (msg.is_discarded() || !msg.is_object()) return Flow::Go;
        auto method = msg.find("method");
        if (method == msg.end() || !method->is_string() ||
            method->get_ref<const std::string&>() != "Page.screencastFrame") {
            return Flow::Go;
        }
        nlohmann::json session_id;  // null unless the frame names one
        const nlohmann::json* data = nullptr;
        if (auto params = msg.find("params"); params != msg.end() && params->is_object()) {
            if (auto sid = params->find("sessionId"); sid != params->end()) session_id = *sid;
            if (auto d = params->find("data"); d != params->end() && d->is_string()) data = &*d;
        }
        // The browser sends the next screenshot only after this one is acknowledged, so acknowledge first.
        auto ack = send("Page.screencastFrameAck", {{"sessionId", session_id}});
        if (!ack || *ack == Flow::Stopped) return ack;
        if (!data) return Flow::Go;

        auto bytes = decode_base64(data->get_ref<const std::string&>());
        if (!bytes) return Flow::Go;
        auto picture = decode_screenshot(*bytes);
        if (!picture) return Flow::Go;
        // The callback gets a canvas of the requested size, whatever size the screenshot has.
        auto canvas = frame::Frame::new_(width, height);
        canvas.draw(*picture, frame::Rect{0.0f, 0.0f, 1.0f, 1.0f}, 1.0f);
        on_frame(std::move(canvas));
        return Flow::Go;
    }

    const std::atomic<bool>& stop_;
    // Must be declared before ws_, which is built on it; members are also destroyed in reverse
    // order, so the socket goes first.
    asio::io_context ioc_;
    websocket::stream<tcp::socket> ws_;
    std::uint64_t counter_ = 0;
    std::string text_;
};

// Sleeps up to `total`, waking early when the stop flag is set.
void nap(std::chrono::milliseconds total, const std::atomic<bool>& stop) {
    auto until = kelvra::steady_now() + total;
    while (!stop.load() && kelvra::steady_now() < until) std::this_thread::sleep_for(20ms);
}

}  // namespace

// KELVRA_BROWSER comes first, but only if it names something that exists; a wrong path falls
// through to the search by program name.
std::optional<fs::path> find_browser() {
    if (const char* own = std::getenv("KELVRA_BROWSER"); own && *own) {
        std::error_code ec;
        if (fs::exists(own, ec)) return kelvra::platform::absolute_arg(own);
    }
    for (const char* name : {"chromium", "chromium-browser"}) {
        if (auto found = kelvra::process::find_program(name)) return found;
    }
    return std::nullopt;
}

// Binding to port 0 lets the kernel choose a port, and getsockname reads the choice back. The
// socket is closed again so that the browser can bind that number itself.
kelvra::Result<std::uint16_t> free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kelvra::fail(std::strerror(errno));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        // Saved first because close() may overwrite errno.
        int err = errno;
        ::close(fd);
        return kelvra::fail(std::strerror(err));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

BrowserSource::~BrowserSource() {
    // The browser must go before its folder, since a running one would keep writing files there.
    child_.kill();
    // A dying renderer may still be dropping files for an instant; try a few times.
    for (int attempt = 0; attempt < 5; ++attempt) {
        kelvra::platform::remove_tree(profile_);
        std::error_code ec;
        // symlink_status does not follow links, so a dangling link at this path still counts as
        // present.
        if (!fs::exists(fs::symlink_status(profile_, ec))) break;
        std::this_thread::sleep_for(50ms);
    }
}

kelvra::Result<void> BrowserSource::run(const std::string& url, bool transparent, std::uint32_t width,
                                        std::uint32_t height, const std::atomic<bool>& stop,
                                        const FrameCallback& on_frame) {
    auto log = kelvra::log::get("kelvra_media::input");
    auto exe = find_browser();
    if (!exe) return kelvra::fail("A Chromium-based browser is needed for web page inputs");
    auto port = free_port();
    if (!port) return std::unexpected(port.error());
    // A fresh private folder (not a guessable shared name another user could plant).
    auto profile = kelvra::platform::make_temp_dir(fmt::format("kelvra-browser-{}-", *port));
    if (!profile) return std::unexpected(profile.error());
    // Created before the browser starts, so the folder is removed even when spawn() fails.
    BrowserSource source(*profile);

    std::vector<std::string> argv = {
        exe->string(),
        "--headless=new",
        "--no-first-run",
        "--no-default-browser-check",
        "--hide-scrollbars",
        "--mute-audio",
        "--autoplay-policy=no-user-gesture-required",
        fmt::format("--remote-debugging-port={}", *port),
        fmt::format("--user-data-dir={}", profile->string()),
        fmt::format("--window-size={},{}", width, height),
    };
    for (auto& extra : extra_args()) argv.push_back(std::move(extra));
    // Starts on an empty page; the real address is opened through Page.navigate once size and
    // background are set.
    argv.push_back("about:blank");
    auto child = kelvra::process::spawn(argv);
    if (!child) return std::unexpected(child.error());
    source.child_ = std::move(*child);
    log->debug("browser started for a web page input on port {}", *port);

    auto started = kelvra::steady_now();
    if (stop.load()) return {};
    std::optional<Endpoint> endpoint;
    const auto list_url = fmt::format("http://127.0.0.1:{}/json/list", *port);
    while (true) {
        // A refused connection, a bad status and a list without a usable page are treated alike:
        // try again after a pause until kEndpointWait has passed. The flag is passed in as well,
        // and it is checked before the result is looked at.
        auto list = kelvra::net::http_get(list_url, {.timeout = 2s, .max_body = kListMax, .direct = true, .stop = &stop});
        if (stop.load()) return {};
        if (list && list->status >= 200 && list->status < 300) endpoint = pick_endpoint(list->body, *port);
        if (endpoint) break;
        if (kelvra::steady_now() - started > kEndpointWait) return kelvra::fail("the browser did not start");
        nap(kEndpointPoll, stop);
        if (stop.load()) return {};
    }

    Session session(stop);
    auto connected = session.connect(*endpoint);
    if (!connected) return std::unexpected(connected.error());
    if (*connected == Flow::Stopped) return {};

    struct Command {
        const char* method;
        nlohmann::json params;
    };
    // The order matters: the size and background overrides precede Page.navigate, so the page is
    // first laid out with them in force.
    std::vector<Command> setup;
    setup.push_back({"Page.enable", nlohmann::json::object()});
    setup.push_back({"Emulation.setDeviceMetricsOverride",
                     {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}}});
    if (transparent) {
        setup.push_back({"Emulation.setDefaultBackgroundColorOverride",
                         {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}}});
    }
    setup.push_back({"Page.navigate", {{"url", url}}});
    setup.push_back({"Page.startScreencast",
                     {{"format", transparent ? "png" : "jpeg"},
                      {"quality", 85},
                      {"maxWidth", width},
                      {"maxHeight", height},
                      {"everyNthFrame", 1}}});
    for (const auto& cmd : setup) {
        auto sent = session.send(cmd.method, cmd.params);
        if (!sent) return std::unexpected(sent.error());
        if (*sent == Flow::Stopped) return {};
    }
    return session.stream(width, height, on_frame);
}

}  // namespace kelvra_media::input

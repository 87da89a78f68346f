/*
 * Drives a headless Chromium over its DevTools WebSocket. Browser starts the process with a fresh
 * profile, learns the port from a file in that profile, finds the page's socket path over HTTP and
 * then talks through one WsClient. Browser::call sends a numbered command and reads until the
 * matching reply, putting events that arrive meanwhile into events_. The higher operations, such
 * as eval, drag and screenshot, are built on call, while wait_event and the error lists work on
 * the stored events. The socket is read only inside call and wait_event, so events that arrive
 * between calls are seen at the next one.
 */
#include "kelvra/testing/devtools.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <openssl/evp.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/try.hpp"

namespace kelvra::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;

// The context is declared first because the stream is built on it and must be destroyed before it.
struct WsClient::Impl {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws{ioc};
};

WsClient::WsClient(std::uint16_t port, const std::string& target, const std::string& address)
    : impl_(std::make_unique<Impl>()) {
    auto& sock = beast::get_lowest_layer(impl_->ws);
    sock.expires_after(kBrowserLimit);
    sock.connect(tcp::endpoint(asio::ip::make_address(address), port));
    impl_->ws.handshake(address + ":" + std::to_string(port), target);
    sock.expires_never();
}

// Defaulted here, where Impl is a complete type, because deleting impl_ needs its definition.
WsClient::~WsClient() = default;

void WsClient::send(const std::string& text) { impl_->ws.write(asio::buffer(text)); }

// A failed read, including one where the peer has closed, gives an empty optional and not an
// exception.
std::optional<std::string> WsClient::read(std::chrono::milliseconds limit) {
    beast::flat_buffer buf;
    beast::get_lowest_layer(impl_->ws).expires_after(limit);
    beast::error_code ec;
    impl_->ws.read(buf, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
}

// Extra flags for Options: Chromium supplies a synthetic camera and microphone, grants the
// permission prompt by itself and lets media play without a user gesture.
const std::vector<std::string>& fake_media_flags() {
    static const std::vector<std::string> flags{"--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream",
                                                "--autoplay-policy=no-user-gesture-required"};
    return flags;
}

namespace {

// The page target's socket path from /json/list, or "" while there is none yet.
std::string page_target(std::uint16_t port) {
    asio::io_context ioc;
    beast::tcp_stream s(ioc);
    s.expires_after(kBrowserLimit);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req{http::verb::get, "/json/list", 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(s, req);
    beast::flat_buffer b;
    http::response<http::string_body> res;
    http::read(s, b, res);
    // Parsing with exceptions off turns bad JSON into a discarded value. That is not an object, so
    // it ends in the empty result too and the caller tries again.
    for (const auto& t : json::parse(res.body(), nullptr, false)) {
        if (t.is_object() && t.value("type", "") == "page") {
            std::string url = t.value("webSocketDebuggerUrl", "");
            auto at = url.find("/devtools/");
            if (at != std::string::npos) return url.substr(at);
        }
    }
    return "";
}

}  // namespace

Browser::Browser() : Browser(Options{}) {}

// Startup runs in a fixed order: profile folder, process, port file, page target, socket, then the
// DevTools domains. The port and target loops share one deadline, so time spent waiting for the
// port is taken from the wait for the target.
Browser::Browser(Options options) {
    auto dir = kelvra::platform::make_temp_dir("chromium-profile");
    if (!dir) throw std::runtime_error("no profile folder: " + dir.error().text());
    profile_ = *dir;
    std::vector<std::string> argv{"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                                  "--disable-background-networking", "--no-first-run", "--disable-component-update",
                                  "--disable-sync", "--remote-debugging-port=0", "--user-data-dir=" + profile_.string()};
    // The caller's flags come after the fixed ones, and the start page stays last.
    argv.insert(argv.end(), options.flags.begin(), options.flags.end());
    argv.push_back("about:blank");
    auto child = kelvra::process::spawn(argv);
    if (!child) {
        kelvra::platform::remove_tree(profile_);
        throw std::runtime_error(child.error().text());
    }
    child_ = std::move(*child);
    // A constructor that throws gets no destructor call, so the process and the profile folder
    // have to be cleaned up here before throwing.
    auto give_up = [&](const std::string& why) {
        child_.kill();
        kelvra::platform::remove_tree(profile_);
        throw std::runtime_error(why);
    };
    // Chromium names the port it was given by the kernel in its profile folder.
    std::uint16_t port = 0;
    auto until = std::chrono::steady_clock::now() + kBrowserLimit;
    while (!port && std::chrono::steady_clock::now() < until) {
        std::ifstream f(profile_ / "DevToolsActivePort");
        int p = 0;
        // Extraction fails while the file is missing or still empty, which leaves port at 0 and
        // the loop running.
        if (f >> p) port = static_cast<std::uint16_t>(p);
        else std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!port) give_up("no DevTools port");
    std::string target;
    while (target.empty() && std::chrono::steady_clock::now() < until) {
        try {
            target = page_target(port);
        } catch (const std::exception& e) {
            give_up(std::string("DevTools did not answer: ") + e.what());
        }
        if (target.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (target.empty()) give_up("no page target");
    devtools_ = std::make_unique<WsClient>(port, target);
    // The domains are enabled before any navigation, so that exceptions and log entries from the
    // first real page already arrive as events. script_errors depends on Runtime events.
    call("Runtime.enable");
    call("Log.enable");
    call("Page.enable");
    if (!options.accept_language.empty()) {
        // The protocol requires a userAgent in this command, so asking for a language replaces the
        // browser's user agent as well.
        call("Network.setUserAgentOverride", {{"userAgent", "Mozilla/5.0"}, {"acceptLanguage", options.accept_language}});
    }
}

// The browser is killed before its profile folder is removed, since it writes there while it runs.
Browser::~Browser() {
    devtools_.reset();
    child_.kill();
    kelvra::platform::remove_tree(profile_);
}

// Each command gets a new id, and the loop reads on until a message with that id arrives. Messages
// with a method are events and are kept in arrival order; others are dropped. A refused command
// does not throw: its error goes to last_error_ and the result is an empty object, so callers
// notice it by a missing key. A lost connection does throw.
json Browser::call(const std::string& method, json params) {
    std::uint64_t id = ++next_id_;
    devtools_->send(json{{"id", id}, {"method", method}, {"params", params}}.dump());
    for (;;) {
        auto text = devtools_->read();
        if (!text) throw std::runtime_error("DevTools went away during " + method);
        auto m = json::parse(*text);
        if (m.contains("id") && m["id"] == id) {
            if (m.contains("error")) last_error_ = m["error"].dump();
            return m.value("result", json::object());
        }
        if (m.contains("method")) events_.push_back(m);
    }
}

// Returns when the command is answered, which does not mean that the page has finished loading;
// use wait_for for a condition on the page.
void Browser::navigate(const std::string& url) { call("Page.navigate", {{"url", url}}); }

// The expression is dumped as JSON to make it a correctly escaped string literal, and the indirect
// eval runs it in the page's global scope. Promise.resolve lets plain values and promises take the
// same path: "1 + 1" gives 2, and a promise gives what it resolves to. A promise still pending
// after 8 seconds loses the race and is reported as an exception. Exceptions give null, with the
// details in last_error_.
json Browser::eval(const std::string& expression) {
    const std::string raced = "Promise.race([Promise.resolve((0, eval)(" + json(expression).dump() +
                              ")), new Promise((_, no) => setTimeout(() => no(new Error('page call timed out')), "
                              "8000))])";
    auto r = call("Runtime.evaluate", {{"expression", raced}, {"returnByValue", true}, {"awaitPromise", true}});
    if (r.contains("exceptionDetails")) {
        last_error_ = r["exceptionDetails"].dump();
        return json();
    }
    // A result without a value, such as undefined, becomes null, so it cannot be told from an
    // exception here.
    return r["result"].value("value", json());
}

// Polls until the expression is truthy. An expression that throws gives null, which does not equal
// true, so it is tried again; this allows conditions on elements that do not exist yet. A promise
// counts as true at once, because the negation applies to the promise object itself. The deadline
// is checked between evaluations, so a slow evaluation can run past it.
bool Browser::wait_for(const std::string& expression) {
    auto until = std::chrono::steady_clock::now() + kBrowserLimit;
    while (std::chrono::steady_clock::now() < until) {
        if (eval("!!(" + expression + ")") == true) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::vector<std::string> Browser::policy_violations() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
        // Searching the dumped event finds the phrase in whichever field carries it, whatever the
        // event's type.
        std::string d = e.dump();
        if (d.find("Content Security Policy") != std::string::npos) out.push_back(d);
    }
    return out;
}

std::vector<std::string> Browser::script_errors() const {
    std::vector<std::string> out;
    for (const auto& e : events_) {
        if (e.value("method", "") == "Runtime.exceptionThrown") out.push_back(e["params"]["exceptionDetails"].dump());
    }
    return out;
}

// Presses at the first point, moves through the others with the button held and releases at the
// last. For {10,10}, {50,10} that is a move and press at x 10, a move to 50 and a release at 50. A
// path of one point is therefore a plain click.
void Browser::drag(const std::vector<std::array<double, 2>>& path) {
    if (path.empty()) return;
    auto mouse = [&](std::string_view type, const std::array<double, 2>& at, int buttons) {
        call("Input.dispatchMouseEvent", {{"type", type},
                                          {"x", at[0]},
                                          {"y", at[1]},
                                          {"button", "left"},
                                          {"buttons", buttons},
                                          {"clickCount", 1},
                                          {"pointerType", "mouse"}});
    };
    // The pointer moves to the start with no button held, so the page sees it arrive before the
    // press. buttons is the mask of held buttons: 1 for left, and 0 again on release.
    mouse("mouseMoved", path.front(), 0);
    mouse("mousePressed", path.front(), 1);
    for (std::size_t i = 1; i < path.size(); ++i) mouse("mouseMoved", path[i], 1);
    mouse("mouseReleased", path.back(), 0);
}

// Clicks the centre of the element with real mouse input. The element is scrolled into view before
// it is measured, because the rectangle and the mouse events both use viewport coordinates. An
// element at x 100, y 20, 40 wide and 10 high gives [120, 25, 400].
bool Browser::click(const std::string& element) {
    const json box = eval("(() => { const e = (" + element +
                          "); if (!e) return null; e.scrollIntoView({block: 'center'}); "
                          "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, "
                          "r.width * r.height]; })()");
    // A missing element or a throwing expression gives null, and an element without area has no
    // point to click; both return false.
    if (!box.is_array() || box[2].get<double>() <= 0) return false;
    drag({{box[0].get<double>(), box[1].get<double>()}});
    return true;
}

// A scale factor of 1 makes one CSS pixel one image pixel, so an 800 by 600 viewport gives a
// screenshot of that size.
void Browser::set_viewport(std::uint32_t width, std::uint32_t height) {
    call("Emulation.setDeviceMetricsOverride",
         {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
}

// With alpha 0, areas where the page paints no background stay transparent in later screenshots.
void Browser::transparent_background() {
    call("Emulation.setDefaultBackgroundColorOverride", {{"color", {{"r", 0}, {"g", 0}, {"b", 0}, {"a", 0}}}});
}

kelvra::Result<std::string> Browser::screenshot() {
    auto r = call("Page.captureScreenshot", {{"format", "png"}});
    const std::string b64 = r.value("data", "");
    // A refused command returned an empty object, so the missing data shows up here and
    // last_error_ holds the reason.
    if (b64.empty()) return kelvra::failf("no screenshot: {}", last_error_);
    // Four base64 characters decode to three bytes, padding included, so this is exactly the room
    // the decoder writes to.
    std::string png(b64.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(png.data()),
                                  reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) return kelvra::fail("the screenshot is not base64");
    // EVP_DecodeBlock counts the padding as zero bytes.
    std::size_t size = static_cast<std::size_t>(n);
    // "QUI=" decodes to 3 counted bytes, and its one padding character brings the size down to the
    // real 2.
    for (auto it = b64.rbegin(); it != b64.rend() && *it == '='; ++it) --size;
    png.resize(size);
    return png;
}

kelvra::Result<void> Browser::screenshot(const std::filesystem::path& png) {
    return kelvra::files::write_atomic(png, KELVRA_TRY(screenshot()));
}

kelvra::Result<void> Browser::advance_virtual_time(std::chrono::milliseconds budget) {
    // Expiry events left from an earlier budget must go first, or wait_event would return one of
    // them at once. The new one may arrive even before the command's reply; call stores it, so it
    // is not lost.
    std::erase_if(events_, [](const json& e) { return e.value("method", "") == "Emulation.virtualTimeBudgetExpired"; });
    auto r = call("Emulation.setVirtualTimePolicy", {{"policy", "advance"}, {"budget", budget.count()}});
    if (!r.contains("virtualTimeTicksBase")) return kelvra::failf("virtual time refused: {}", last_error_);
    if (!wait_event("Emulation.virtualTimeBudgetExpired")) return kelvra::fail("virtual time did not run out");
    return {};
}

// Looks through the stored events first, oldest first, and reads the socket only when none
// matches. The event found is removed, so each one is returned once and no longer appears in
// events_. Messages that are not events are dropped.
std::optional<json> Browser::wait_event(const std::string& method) {
    auto until = std::chrono::steady_clock::now() + kBrowserLimit;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (it->value("method", "") == method) {
                json e = std::move(*it);
                events_.erase(it);
                return e;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto text = devtools_->read(left);
        if (!text) return std::nullopt;
        auto m = json::parse(*text, nullptr, false);
        if (m.is_object() && m.contains("method")) events_.push_back(std::move(m));
    }
}

}  // namespace kelvra::testing

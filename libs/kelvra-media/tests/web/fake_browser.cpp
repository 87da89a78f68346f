// A stand-in for the browser, started by web-page inputs through KELVRA_BROWSER. It serves /json/list and
// the page's DevTools WebSocket on the port named by --remote-debugging-port and records what it gets.
//
// KELVRA_FAKE_DIR   folder for the records: argv-<pid> (one argument a line), texts-<pid> (one received
//                   text message a line), polls-<pid> (one line per /json/list request), decoy-<pid> (one
//                   line per connection to a decoy address), child-<pid> (pid of a helper process it forks
//                   into its own group)
// KELVRA_FAKE_MODE  frames: after the screencast starts, sends screenshots mixed with messages to ignore
//                   close:  sends one screenshot, waits for its acknowledgement, closes the socket
//                   decoy:  names addresses on other ports and hosts before its own
//                   silent: lists no page, so the input keeps waiting
#include <png.h>
#include <signal.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <atomic>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

std::string g_dir;
std::string g_mode;
unsigned short g_port = 0;
unsigned short g_decoy_port = 0;
std::atomic<int> g_polls{0};
std::mutex g_file_lock;

void record(const std::string& name, const std::string& line) {
    std::lock_guard lock(g_file_lock);
    std::ofstream out(g_dir + "/" + name + "-" + std::to_string(::getpid()), std::ios::app);
    out << line << "\n";
}

std::string base64(const std::vector<unsigned char>& bytes) {
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
        out += abc[n & 63];
    }
    if (i + 1 == bytes.size()) {
        unsigned n = bytes[i] << 16;
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        unsigned n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += abc[n >> 18];
        out += abc[(n >> 12) & 63];
        out += abc[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

// 2x1: an opaque red pixel, then an opaque blue one.
std::string png_red_blue() {
    unsigned char pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = 2;
    image.height = 1;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels, 0, nullptr);
    std::vector<unsigned char> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr);
    out.resize(size);
    return base64(out);
}

// 16x16 of pure green.
std::string jpeg_green() {
    std::vector<unsigned char> pixels(16 * 16 * 3);
    for (size_t i = 0; i < pixels.size(); i += 3) pixels[i + 1] = 255;
    tjhandle tj = tjInitCompress();
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    tjCompress2(tj, pixels.data(), 16, 0, 16, TJPF_RGB, &buf, &size, TJSAMP_444, 95, 0);
    std::vector<unsigned char> out(buf, buf + size);
    tjFree(buf);
    tjDestroy(tj);
    return base64(out);
}

std::string page_entry(const std::string& ws_url) {
    return R"({"description":"","id":"P1","title":"about:blank","type":"page","url":"about:blank","webSocketDebuggerUrl":")" +
           ws_url + "\"}";
}

std::string list_body() {
    int n = ++g_polls;
    record("polls", std::to_string(n));
    std::string own = "ws://127.0.0.1:" + std::to_string(g_port) + "/devtools/page/P1";
    if (g_mode == "silent") return "[]";
    // Other targets come first; only a "page" counts.
    std::string worker = R"({"type":"service_worker","webSocketDebuggerUrl":"ws://127.0.0.1:)" +
                         std::to_string(g_port) + R"(/devtools/page/W"})";
    if (g_mode == "decoy") {
        switch (n) {
            case 1: return "[" + page_entry("ws://127.0.0.1:" + std::to_string(g_decoy_port) + "/devtools/page/P1") + "]";
            case 2: return "[" + page_entry("ws://127.0.0.2:" + std::to_string(g_port) + "/devtools/page/P1") + "]";
            case 3: return "[" + page_entry("ws://localhost.:" + std::to_string(g_port) + "/devtools/page/P1") + "]";
            case 4: return "[" + page_entry("wss://127.0.0.1:" + std::to_string(g_port) + "/devtools/page/P1") + "]";
            default: break;
        }
    }
    return "[" + worker + "," + page_entry(own) + "]";
}

void send_text(websocket::stream<tcp::socket>& ws, const std::string& text) {
    ws.text(true);
    ws.write(asio::buffer(text));
}

std::string frame_msg(const std::string& session, const std::string& data) {
    std::string params = "{";
    if (!session.empty()) params += "\"sessionId\":" + session;
    if (!data.empty()) params += std::string(session.empty() ? "" : ",") + "\"data\":\"" + data + "\"";
    params += ",\"metadata\":{\"offsetTop\":0}}";
    if (params.starts_with("{,")) params.erase(1, 1);
    return R"({"method":"Page.screencastFrame","params":)" + params + "}";
}

void serve_socket(websocket::stream<tcp::socket>& ws) {
    beast::flat_buffer buf;
    bool streaming = false;
    while (true) {
        ws.read(buf);
        std::string text = beast::buffers_to_string(buf.data());
        buf.consume(buf.size());
        record("texts", text);
        if (!streaming && text.find("\"Page.startScreencast\"") != std::string::npos) {
            streaming = true;
            if (g_mode == "close") {
                send_text(ws, frame_msg("7", png_red_blue()));
                ws.read(buf);
                record("texts", beast::buffers_to_string(buf.data()));
                buf.consume(buf.size());
                ws.close(websocket::close_code::going_away);
                // Keep running like a browser whose page went away; the input ends this process.
                for (;;) ::pause();
            }
            send_text(ws, R"({"id":1,"result":{}})");
            send_text(ws, frame_msg("1", png_red_blue()));
            send_text(ws, "this is not JSON");
            ws.binary(true);
            ws.write(asio::buffer(std::string("\x89PNG binary")));
            send_text(ws, frame_msg("\"two\"", "!!not*base64!!"));
            send_text(ws, R"({"method":"Page.frameNavigated","params":{}})");
            send_text(ws, frame_msg("3", jpeg_green()));
            send_text(ws, frame_msg("", ""));
        }
    }
}

void serve(tcp::socket socket) {
    try {
        beast::flat_buffer buf;
        http::request<http::string_body> req;
        http::read(socket, buf, req);
        if (websocket::is_upgrade(req)) {
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.read_message_max(64 << 20);
            ws.accept(req);
            serve_socket(ws);
            return;
        }
        http::response<http::string_body> res{http::status::ok, req.version()};
        if (req.target() == "/json/list") {
            res.set(http::field::content_type, "application/json");
            res.body() = list_body();
        } else {
            res.result(http::status::not_found);
        }
        res.prepare_payload();
        http::write(socket, res);
    } catch (const std::exception&) {
    }
}

void decoy(tcp::acceptor& acceptor) {
    while (true) {
        boost::system::error_code ec;
        tcp::socket s(acceptor.get_executor());
        acceptor.accept(s, ec);
        if (!ec) record("decoy", "connection");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const char* dir = std::getenv("KELVRA_FAKE_DIR");
    const char* mode = std::getenv("KELVRA_FAKE_MODE");
    if (!dir) return 2;
    g_dir = dir;
    g_mode = mode ? mode : "frames";
    for (int i = 1; i < argc; ++i) {
        record("argv", argv[i]);
        std::string a = argv[i];
        if (a.starts_with("--remote-debugging-port=")) g_port = static_cast<unsigned short>(std::stoi(a.substr(24)));
    }
    if (!g_port) return 2;

    // A helper in the same group, as a real browser has its renderers.
    pid_t helper = ::fork();
    if (helper == 0) {
        for (;;) ::pause();
    }
    record("child", std::to_string(helper));

    asio::io_context ioc;
    std::vector<std::thread> decoys;
    std::vector<std::unique_ptr<tcp::acceptor>> decoy_acceptors;
    if (g_mode == "decoy") {
        decoy_acceptors.push_back(std::make_unique<tcp::acceptor>(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)));
        g_decoy_port = decoy_acceptors.back()->local_endpoint().port();
        decoy_acceptors.push_back(std::make_unique<tcp::acceptor>(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.2"), g_port)));
        for (auto& a : decoy_acceptors) decoys.emplace_back([&a] { decoy(*a); });
    }
    tcp::acceptor acceptor(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), g_port));
    while (true) {
        tcp::socket s(ioc);
        acceptor.accept(s);
        std::thread(serve, std::move(s)).detach();
    }
}

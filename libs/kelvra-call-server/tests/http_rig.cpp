#include "http_rig.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra_call_signal::testing {

namespace fs = std::filesystem;

HttpServer::HttpServer(ServeOptions options, Limits limits, bool tls) : hub_(std::make_shared<Hub>(limits)) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    auto l = tls ? serve_https_self_signed(ioc_, ep, hub_, {"localhost"}, options) : serve_http(ioc_, ep, hub_, options);
    if (!l) throw std::runtime_error(l.error().text());
    listener_ = *l;
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

HttpServer::~HttpServer() {
    listener_->stop();
    listener_->wait();
    hub_->shutdown();
    ioc_.stop();
    for (auto& t : threads_) t.join();
}

CurlResult curl(const std::vector<std::string>& args) {
    auto dir = kelvra::platform::make_temp_dir("curl");
    CurlResult out;
    if (!dir) return out;
    fs::path head = *dir / "head", body = *dir / "body";
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "10", "-D", head.string(), "-o", body.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    auto done = kelvra::process::run(argv, std::chrono::seconds(15), {.output = kelvra::process::Output::Capture});
    if (done) out.exit_code = done->outcome == kelvra::process::Outcome::Exited ? done->code : -1;
    std::ifstream h(head, std::ios::binary);
    std::string line;
    while (std::getline(h, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("HTTP/")) {
            out.headers.clear();
            out.status = static_cast<unsigned>(std::stoul(line.substr(line.find(' ') + 1, 3)));
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        out.headers.emplace(name, value);
    }
    std::ifstream b(body, std::ios::binary);
    std::stringstream ss;
    ss << b.rdbuf();
    out.body = ss.str();
    kelvra::platform::remove_tree(*dir);
    return out;
}

std::string raw_exchange(std::uint16_t port, const std::string& request, bool half_close) {
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(request));
    beast::error_code ec;
    if (half_close) s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string all;
    char buf[4096];
    for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        all.append(buf, n);
        if (ec) break;
    }
    return all;
}

}  // namespace kelvra_call_signal::testing

/*
 * Gives tests two HTTP clients. One runs the curl program, lets it write headers and body to files
 * in a temporary folder, and parses those files into a CurlResult. The other writes raw bytes to a
 * loopback socket and returns whatever comes back, for requests that a normal client would not
 * send.
 */
#include "kelvra/testing/curl.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"

namespace kelvra::testing {

namespace fs = std::filesystem;
namespace asio = boost::asio;

std::string CurlResult::header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

CurlResult curl(const std::vector<std::string>& args) {
    auto dir = kelvra::platform::make_temp_dir("curl");
    CurlResult out;
    // Without a temporary folder, or when curl cannot be run, exit_code keeps its default value.
    if (!dir) return out;
    fs::path head = *dir / "head", body = *dir / "body";
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "10", "-D", head.string(), "-o", body.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // The 15 seconds here exceed curl's own limit of 10, so a slow server normally ends as curl's
    // timeout exit code and not as a killed process, which gives -1.
    auto done = kelvra::process::run(argv, std::chrono::seconds(15), {.output = kelvra::process::Output::Capture});
    if (done) out.exit_code = done->outcome == kelvra::process::Outcome::Exited ? done->code : -1;
    std::ifstream h(head, std::ios::binary);
    std::string line;
    while (std::getline(h, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or a 100 Continue): keep only the last one's headers.
            out.headers.clear();
            auto space = line.find(' ');
            // For "HTTP/1.1 204 No Content" the space is at 8, so the three characters from 9 give
            // 204.
            if (space != std::string::npos) out.status = static_cast<unsigned>(std::stoul(line.substr(space + 1, 3)));
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string value = line.substr(colon + 1);
        // A value made only of spaces becomes empty, because npos as the count erases the whole
        // string.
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

// Collects bytes until the peer closes or the connection fails, so a server that keeps the
// connection open also keeps this call waiting. With half_close the peer sees the end of the input
// while its answer can still be read.
std::string raw_exchange(std::uint16_t port, const std::string& request, bool half_close) {
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    s.connect({asio::ip::make_address("127.0.0.1"), port});
    asio::write(s, asio::buffer(request));
    boost::system::error_code ec;
    if (half_close) s.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
    std::string all;
    char buf[4096];
    for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        // Append before looking at ec: a failed read reports zero bytes, so nothing false is
        // added.
        all.append(buf, n);
        if (ec) break;
    }
    return all;
}

}  // namespace kelvra::testing

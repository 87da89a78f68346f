/*
 * Runs a real remote-control server inside the test process and supplies pictures to compare
 * against what it serves. The constructor creates the runtime, builds the shared state, starts the
 * server on a loopback port and records the port that was bound; the request helpers then build
 * their addresses from it. Tests reach into the running server through the state and password
 * slots, and read back what it queued through the inbox. Teardown stops the server first and drops
 * the runtime after it.
 */
#include "remote_rig.hpp"

#include <cstdlib>

#include <boost/asio/ip/address_v4.hpp>

namespace rig {

using namespace kelvra_1;

Served::Served(std::string pw, std::filesystem::path livelan)
    : engine(engine::Engine::new_(engine::VideoSettings{1280, 720, 30}, {})) {
    auto rt = remote::Runtime::create();
    if (!rt) {
        ADD_FAILURE() << rt.error().text();
        return;
    }
    runtime = std::move(*rt);
    auto shared = remote::Remote::new_(inbox.sender(), std::move(livelan), engine.frames(), std::move(pw));
    // Both slots are taken before shared is moved into the server, so a test that writes to them
    // changes what the server reads.
    state = shared.state;
    password = shared.password;
    handle = remote::start_on(*runtime, boost::asio::ip::address_v4::loopback(), 0, std::move(shared));
    auto bound = handle->port();
    if (!bound) {
        ADD_FAILURE() << "the server did not bind";
        return;
    }
    port = *bound;
}

Served::~Served() {
    // The handle is empty when the runtime could not be created.
    if (handle) handle->abort();
    runtime.reset();
}

std::string Served::url(std::string_view path_and_query) const {
    return fmt::format("http://127.0.0.1:{}{}", port, path_and_query);
}

kelvra::testing::CurlResult Served::get(std::string_view path_and_query, std::vector<std::string> args) const {
    args.push_back(url(path_and_query));
    return kelvra::testing::curl(args);
}

std::vector<std::string> Served::actions() {
    std::vector<std::string> out;
    for (const auto& a : inbox.take()) {
        std::string text;
        debug_write(text, a);
        out.push_back(std::move(text));
    }
    return out;
}

kelvra_media::frame::Frame gradient(std::uint32_t width, std::uint32_t height) {
    kelvra_media::frame::Frame f = kelvra_media::frame::Frame::new_(width, height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            auto* p = &f.data[(std::size_t{y} * width + x) * 4];
            // The divisor makes the last column exactly 255, and its lower bound of 1 avoids
            // dividing by zero in a picture one pixel wide.
            p[0] = static_cast<std::uint8_t>(x * 255 / std::max(1u, width - 1));
            p[1] = static_cast<std::uint8_t>(y * 255 / std::max(1u, height - 1));
            p[2] = static_cast<std::uint8_t>(x < width / 2 ? 40 : 200);
            p[3] = 255;
        }
    }
    return f;
}

double mean_difference(const kelvra_media::frame::Frame& a, const kelvra_media::frame::Frame& b) {
    // Pictures that cannot be compared give a value far above any tolerance, so a "less than"
    // check fails.
    if (a.width != b.width || a.height != b.height || a.data.size() != b.data.size()) return 1e9;
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        if (i % 4 == 3) continue;
        sum += std::abs(int(a.data[i]) - int(b.data[i]));
        ++n;
    }
    return n ? sum / double(n) : 0;
}

}  // namespace rig

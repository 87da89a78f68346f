#include "http_rig.hpp"

#include <stdexcept>

namespace kelvra_call_signal::testing {

HttpServer::HttpServer(ServeOptions options, Limits limits, bool tls) : hub_(std::make_shared<Hub>(limits)) {
    asio::ip::tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    auto l = tls ? serve_https_self_signed(ioc_, ep, hub_, {"localhost"}, options) : serve_http(ioc_, ep, hub_, options);
    if (!l) throw std::runtime_error(l.error().text());
    listener_ = *l;
    // Started last, since a throw above with threads already running would end the process.
    for (int i = 0; i < 4; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

HttpServer::~HttpServer() {
    // The listener and the hub wind down while the threads still run their handlers; stop() then
    // lets run() return so that the joins can finish.
    listener_->stop();
    listener_->wait();
    hub_->shutdown();
    ioc_.stop();
    for (auto& t : threads_) t.join();
}

}  // namespace kelvra_call_signal::testing

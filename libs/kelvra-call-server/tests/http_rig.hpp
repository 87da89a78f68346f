#pragma once
// A hub served over HTTP on 127.0.0.1 (ephemeral port, a few worker threads). Clients come from the
// shared test library.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kelvra/call_signal/serve.hpp"
#include "kelvra/testing/curl.hpp"

namespace kelvra_call_signal::testing {

class HttpServer {
public:
    explicit HttpServer(ServeOptions options = {}, Limits limits = {}, bool tls = false);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    std::uint16_t port() const { return listener_->endpoint().port(); }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port()); }
    const std::shared_ptr<Hub>& hub() const { return hub_; }

private:
    std::shared_ptr<Hub> hub_;
    boost::asio::io_context ioc_;
    std::shared_ptr<Listener> listener_;
    std::vector<std::thread> threads_;
};

using kelvra::testing::curl;
using kelvra::testing::CurlResult;
using kelvra::testing::raw_exchange;

}  // namespace kelvra_call_signal::testing

#pragma once
// A hub served over HTTP on 127.0.0.1 (ephemeral port, a few worker threads), and curl runs against it.

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kelvra/call_signal/serve.hpp"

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

struct CurlResult {
    int exit_code = -1;
    unsigned status = 0;
    std::multimap<std::string, std::string> headers;  // names lower-cased
    std::string body;

    std::string header(const std::string& lower_name) const {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Runs curl with `args` (the URL among them), capturing the answer's status line, headers and body.
CurlResult curl(const std::vector<std::string>& args);

// The whole exchange of writing `request` on one raw connection and reading until the server closes.
std::string raw_exchange(std::uint16_t port, const std::string& request, bool half_close = true);

}  // namespace kelvra_call_signal::testing

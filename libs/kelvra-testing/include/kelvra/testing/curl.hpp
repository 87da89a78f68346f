#pragma once
// HTTP clients for server tests: the curl program (what a user or script would run) and a raw socket
// exchange for requests no client library would send.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvra::testing {

struct CurlResult {
    int exit_code = -1;
    unsigned status = 0;
    std::multimap<std::string, std::string> headers;  // of the last response; names lower-cased
    std::string body;

    // The first value of a header (name lower-cased), or "".
    std::string header(const std::string& lower_name) const;
};

// Runs curl with `args` (the URL among them), capturing the last response's status line, headers and
// body. Ten seconds at most.
CurlResult curl(const std::vector<std::string>& args);

// Writes `request` on one connection to 127.0.0.1:port and reads until the server closes; with
// `half_close` the sending side is shut first, as a client that has said everything would.
std::string raw_exchange(std::uint16_t port, const std::string& request, bool half_close = true);

}  // namespace kelvra::testing

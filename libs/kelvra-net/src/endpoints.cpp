/*
 * Resolves a named service to its address: an entry in the file that KELVRA_TEST_ENDPOINTS names
 * wins, else the caller's standard address is used. Either one is split into scheme and host and
 * refused unless it is encrypted; only an entry from the file may be plain, and then only on
 * loopback.
 */
#include "kelvra/net/endpoints.hpp"

#include <cstdlib>
#include <map>

#include "kelvra/core/files.hpp"
#include "kelvra/json/codec.hpp"
#include "kelvra/net/tls.hpp"

namespace kelvra::net {

namespace {

struct Parts {
    std::string scheme;
    std::string host;
};

Result<Parts> parts_of(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return fail("not an absolute address");
    Parts p{std::string(url.substr(0, sep)), {}};
    auto rest = url.substr(sep + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return fail("an address with credentials");
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return fail("not an absolute address");
        p.host = std::string(authority.substr(1, close - 1));
    } else {
        p.host = std::string(authority.substr(0, authority.find(':')));
    }
    if (p.host.empty()) return fail("not an absolute address");
    return p;
}

bool loopback(const std::string& host) {
    if (host == "localhost") return true;
    // The literal check comes first because a DNS name such as "127.example.com" also starts with
    // "127.".
    return is_ip_literal(host) && (host.starts_with("127.") || host == "::1");
}

}  // namespace

Result<std::string> endpoint(std::string_view name, std::string_view standard) {
    const char* file = std::getenv("KELVRA_TEST_ENDPOINTS");
    if (file && *file) {
        auto text = kelvra::files::read_all(file, 1 << 20);
        // A named file that cannot be read or parsed is an error, never a silent return to the
        // standard address.
        if (!text) return std::unexpected(text.error().context("test endpoints unreadable"));
        auto table = kelvra::json::read<std::map<std::string, std::string>>(*text);
        if (!table) return std::unexpected(table.error().context("test endpoints unreadable"));
        if (auto it = table->find(std::string(name)); it != table->end()) {
            auto p = parts_of(it->second);
            if (!p) return std::unexpected(p.error().context(fmt::format("test endpoint {}", name)));
            const bool secure = p->scheme == "https" || p->scheme == "wss";
            const bool plain = p->scheme == "http" || p->scheme == "ws";
            if (!secure && !(plain && loopback(p->host))) {
                return failf("test endpoint {}: only https and wss, or http and ws on loopback", name);
            }
            return it->second;
        }
    }
    // Reached when the variable is unset or empty, or when the table has no entry for this name.
    auto p = parts_of(standard);
    if (!p || (p->scheme != "https" && p->scheme != "wss")) return failf("endpoint {} is not https or wss", name);
    return std::string(standard);
}

}  // namespace kelvra::net

#pragma once
// TLS for both ends: self-signed server identities made in memory, server contexts, and client contexts
// over one trust store. Verification is never switched off; tests add their own authority through
// KELVRA_TEST_CA, which every store takes in beside its roots.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream_base.hpp>

#include "kelvra/core/error.hpp"

typedef struct ssl_st SSL;
typedef struct x509_store_st X509_STORE;

namespace kelvra::net {

// A certificate and its key, PEM texts (the key PKCS#8). Kept in memory only.
struct TlsIdentity {
    std::string cert_pem;
    std::string key_pem;

    bool operator==(const TlsIdentity&) const = default;
};

// ECDSA P-256, signed with SHA-256 by its own key; one subject-alternative-name entry per name in the
// given order (an IPv4 or IPv6 text gives an IP entry, anything else a DNS entry); valid from
// 1975-01-01 to 4096-01-01; no CA flag, no key usages.
kelvra::Result<TlsIdentity> self_signed_certificate(std::span<const std::string> names);

// A server context for `identity`: TLS 1.2 and 1.3, ALPN "http/1.1" only.
kelvra::Result<std::shared_ptr<boost::asio::ssl::context>> server_context(const TlsIdentity& identity);

// Where a client's trusted roots come from.
enum class Roots {
    System,   // the machine's store (OpenSSL's default paths)
    Bundled,  // the public web roots compiled in, the same on every machine
};

// A client context: TLS 1.2 and 1.3, peers verified against `roots` plus the test authority when
// KELVRA_TEST_CA names one.
kelvra::Result<std::shared_ptr<boost::asio::ssl::context>> client_context(Roots roots = Roots::System);

// Sets up one client connection to `host` (a name, or an IPv4/IPv6 literal without brackets): SNI for
// names only, and the certificate checked for that name or address.
kelvra::Result<void> prepare_client(SSL* ssl, std::string_view host);

// Adds the certificates of the file KELVRA_TEST_CA names to `store`; nothing when it is unset.
kelvra::Result<void> add_test_authority(X509_STORE* store);

// The compiled-in roots as one PEM text.
std::string_view bundled_roots_pem();

// Whether `host` is an IPv4 or IPv6 literal.
bool is_ip_literal(std::string_view host);

}  // namespace kelvra::net

/*
 * Builds TLS contexts for servers and clients and makes self-signed certificates with OpenSSL. A
 * server's TlsIdentity goes through server_context(). A client gets its trusted roots from
 * client_context() and must then pass each connection through prepare_client() before the
 * handshake, because the context checks the certificate chain but not the host name. Failures come
 * back as results, many with OpenSSL's own error text; its error queue belongs to the thread, so
 * expected errors are cleared along the way.
 */
#include "kelvra/net/tls.hpp"

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/net/embedded.hpp"

namespace kelvra::net {

// Generated from the machine's ca-certificates bundle at build time.
std::span<const EmbeddedFile> bundled_files();

namespace asio = boost::asio;

namespace {

// Reports the oldest queued error and empties the queue, so that a leftover does not turn up in a
// later, unrelated message. An empty queue leaves just the caller's words.
std::string openssl_error(std::string_view what) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) return std::string(what);
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    return fmt::format("{}: {}", what, buf);
}

bool dns_name_ok(std::string_view name) {
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

template <class T, void (*Free)(T*)>
struct Owned {
    T* p = nullptr;
    explicit Owned(T* v) : p(v) {}
    ~Owned() {
        if (p) Free(p);
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* release() { return std::exchange(p, nullptr); }
};

std::optional<std::string> pem_of(const std::function<int(BIO*)>& write) {
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    if (!bio.p || write(bio.p) != 1) return std::nullopt;
    char* data = nullptr;
    // The text belongs to the BIO, so it is copied out before the BIO is freed on return.
    long n = BIO_get_mem_data(bio.p, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

// The protocol list is length-prefixed, hence the 8 before the eight characters of http/1.1, and
// static because OpenSSL reads the chosen name after the callback returns. A client offering only
// h2 gets NOACK: the handshake goes on with no protocol agreed.
int select_http11(SSL*, const unsigned char** out, unsigned char* outlen, const unsigned char* in, unsigned inlen,
                  void*) {
    // Only HTTP/1.1 is spoken here, whatever else the client offers.
    static const unsigned char ours[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    unsigned char* chosen = nullptr;
    if (SSL_select_next_proto(&chosen, outlen, ours, sizeof ours, in, inlen) != OPENSSL_NPN_NEGOTIATED) {
        return SSL_TLSEXT_ERR_NOACK;
    }
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

// Adds every certificate of a PEM text to the store; says how many there were.
kelvra::Result<int> add_pem(X509_STORE* store, std::string_view pem) {
    Owned<BIO, BIO_free_all> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio.p) return kelvra::fail(openssl_error("out of memory"));
    int added = 0;
    for (;;) {
        // Reading past the last certificate fails just as reading a broken one does: either ends
        // the loop, and the queued error is cleared below. The store takes its own reference, so
        // ours is freed each round.
        Owned<X509, X509_free> cert(PEM_read_bio_X509(bio.p, nullptr, nullptr, nullptr));
        if (!cert.p) break;
        // A root already in the store is no fault.
        if (X509_STORE_add_cert(store, cert.p) != 1) ERR_clear_error();
        ++added;
    }
    ERR_clear_error();
    return added;
}

}  // namespace

bool is_ip_literal(std::string_view host) {
    boost::system::error_code ec;
    asio::ip::make_address(std::string(host), ec);
    return !ec;
}

kelvra::Result<TlsIdentity> self_signed_certificate(std::span<const std::string> names) {
    Owned<GENERAL_NAMES, GENERAL_NAMES_free> sans(sk_GENERAL_NAME_new_null());
    for (const auto& name : names) {
        Owned<GENERAL_NAME, GENERAL_NAME_free> entry(GENERAL_NAME_new());
        // An address needs an IP entry, as clients do not match addresses against DNS entries. The
        // set0 call takes over the string, and the push below takes over the entry.
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str())) {
            GENERAL_NAME_set0_value(entry.p, GEN_IPADD, ip);
        } else {
            ERR_clear_error();
            if (!dns_name_ok(name)) return kelvra::failf("invalid certificate name \"{}\"", name);
            ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
            ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
            GENERAL_NAME_set0_value(entry.p, GEN_DNS, dns);
        }
        sk_GENERAL_NAME_push(sans.p, entry.release());
    }

    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    if (!key.p) return kelvra::fail(openssl_error("key generation failed"));
    Owned<X509, X509_free> x(X509_new());
    X509_set_version(x.p, 2);
    unsigned char serial[16];
    if (RAND_bytes(serial, sizeof serial) != 1) return kelvra::fail(openssl_error("no random bytes"));
    // DER integers are signed, so the top bit must be clear. A first byte of 0xfe becomes 0x7e and
    // then 0x7f; 0x80 becomes 0x00 and then 0x01, which still leaves 16 bytes.
    serial[0] &= 0x7f;
    serial[0] |= 0x01;  // positive and of full length
    Owned<BIGNUM, BN_free> bn(BN_bin2bn(serial, sizeof serial, nullptr));
    BN_to_ASN1_INTEGER(bn.p, X509_get_serialNumber(x.p));
    if (ASN1_TIME_set_string_X509(X509_getm_notBefore(x.p), "19750101000000Z") != 1 ||
        ASN1_TIME_set_string_X509(X509_getm_notAfter(x.p), "40960101000000Z") != 1) {
        return kelvra::fail(openssl_error("validity dates refused"));
    }
    X509_NAME* subject = X509_get_subject_name(x.p);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Kelvra signalling server"), -1, -1, 0);
    X509_set_issuer_name(x.p, subject);
    X509_set_pubkey(x.p, key.p);
    if (!names.empty() && X509_add1_ext_i2d(x.p, NID_subject_alt_name, sans.p, 0, X509V3_ADD_DEFAULT) != 1) {
        return kelvra::fail(openssl_error("subject alternative names refused"));
    }
    // Signed last, since the signature covers all the fields set above.
    if (X509_sign(x.p, key.p, EVP_sha256()) <= 0) return kelvra::fail(openssl_error("certificate signing failed"));

    auto cert = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, x.p); });
    auto pkey = pem_of([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.p, nullptr, nullptr, 0, nullptr, nullptr); });
    if (!cert || !pkey) return kelvra::fail(openssl_error("certificate could not be written"));
    return TlsIdentity{std::move(*cert), std::move(*pkey)};
}

kelvra::Result<std::shared_ptr<asio::ssl::context>> server_context(const TlsIdentity& identity) {
    auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(ssl->native_handle(), TLS1_2_VERSION);
    boost::system::error_code ec;
    ssl->use_certificate_chain(asio::buffer(identity.cert_pem), ec);
    // Loaded after the certificate, so that OpenSSL can check that the key belongs to it.
    if (!ec) ssl->use_private_key(asio::buffer(identity.key_pem), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected(kelvra::Error(ec.message()).context("TLS set-up failed"));
    SSL_CTX_set_alpn_select_cb(ssl->native_handle(), select_http11, nullptr);
    return ssl;
}

// Adds to the roots already chosen instead of replacing them. An unset or empty variable changes
// nothing; one that is set must lead to at least one certificate, or building the whole context
// fails.
kelvra::Result<void> add_test_authority(X509_STORE* store) {
    const char* path = std::getenv("KELVRA_TEST_CA");
    if (!path || !*path) return {};
    auto pem = kelvra::files::read_all(path, 1 << 20);
    if (!pem) return std::unexpected(pem.error().context("test authority unreadable"));
    if (KELVRA_TRY(add_pem(store, *pem)) == 0) return kelvra::fail("test authority holds no certificate");
    return {};
}

std::string_view bundled_roots_pem() {
    auto file = find_embedded(bundled_files(), "ca-certificates.crt");
    return file ? file->data : std::string_view{};
}

kelvra::Result<std::shared_ptr<asio::ssl::context>> client_context(Roots roots) {
    auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX* ctx = ssl->native_handle();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (roots == Roots::System) {
        if (SSL_CTX_set_default_verify_paths(ctx) != 1) return kelvra::fail(openssl_error("system roots unreadable"));
    } else {
        if (KELVRA_TRY(add_pem(SSL_CTX_get_cert_store(ctx), bundled_roots_pem())) == 0) {
            return kelvra::fail("no compiled-in roots");
        }
    }
    KELVRA_TRY(add_test_authority(SSL_CTX_get_cert_store(ctx)));
    return ssl;
}

kelvra::Result<void> prepare_client(SSL* ssl, std::string_view host) {
    std::string name(host);
    // An address is checked against the certificate's IP entries and no server name is sent, as
    // that TLS extension carries DNS names only.
    if (is_ip_literal(name)) {
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1) return kelvra::fail(openssl_error("invalid address"));
        return {};
    }
    if (!dns_name_ok(name)) return kelvra::failf("invalid server name");
    // The first call tells the server which name is wanted, the second makes verification compare
    // the certificate with it; neither does the other's work.
    if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) return kelvra::fail(openssl_error("invalid server name"));
    if (SSL_set1_host(ssl, name.c_str()) != 1) return kelvra::fail(openssl_error("invalid server name"));
    return {};
}

}  // namespace kelvra::net

#include "kelvra/call_signal/serve.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include "kelvra/core/log.hpp"

namespace kelvra_call_signal {

using asio::ip::tcp;

namespace {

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
    long n = BIO_get_mem_data(bio.p, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

}  // namespace

kelvra::Result<TlsIdentity> self_signed_certificate(std::span<const std::string> names) {
    Owned<GENERAL_NAMES, GENERAL_NAMES_free> sans(sk_GENERAL_NAME_new_null());
    for (const auto& name : names) {
        Owned<GENERAL_NAME, GENERAL_NAME_free> entry(GENERAL_NAME_new());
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
    if (X509_sign(x.p, key.p, EVP_sha256()) <= 0) return kelvra::fail(openssl_error("certificate signing failed"));

    auto cert = pem_of([&](BIO* b) { return PEM_write_bio_X509(b, x.p); });
    auto pkey = pem_of([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key.p, nullptr, nullptr, 0, nullptr, nullptr); });
    if (!cert || !pkey) return kelvra::fail(openssl_error("certificate could not be written"));
    return TlsIdentity{std::move(*cert), std::move(*pkey)};
}

// ---------------------------------------------------------------- listener

Listener::Listener(asio::io_context&, tcp::acceptor acceptor)
    : acceptor_(std::move(acceptor)), endpoint_(acceptor_.local_endpoint()), ended_future_(ended_.get_future().share()) {}

void Listener::stop() {
    asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
        beast::error_code ec;
        self->acceptor_.close(ec);
    });
}

void Listener::wait() { ended_future_.wait(); }

struct ListenerAccess {
    static tcp::acceptor& acceptor(Listener& l) { return l.acceptor_; }
    static void ended(Listener& l) { l.ended_.set_value(); }
};

namespace {

struct EndGuard {
    std::shared_ptr<Listener> listener;
    ~EndGuard() { ListenerAccess::ended(*listener); }
};

asio::awaitable<void> tls_connection(tcp::socket socket, std::shared_ptr<asio::ssl::context> ssl, Router r,
                                     std::chrono::milliseconds limit) {
    TlsStream stream(beast::tcp_stream(std::move(socket)), *ssl);
    beast::get_lowest_layer(stream).expires_after(limit);
    beast::error_code ec;
    co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
        beast::get_lowest_layer(stream).close();
        co_return;
    }
    co_await serve_connection(std::move(stream), std::move(r));
}

asio::awaitable<void> accept_loop(asio::io_context& ioc, std::shared_ptr<Listener> listener, Router r,
                                  std::shared_ptr<asio::ssl::context> ssl, ServeOptions options) {
    EndGuard guard{listener};
    auto& acceptor = ListenerAccess::acceptor(*listener);
    asio::steady_timer pause(acceptor.get_executor());
    for (;;) {
        beast::error_code ec;
        // A strand per connection: the WebSocket loop and its writer share the stream.
        auto socket = co_await acceptor.async_accept(asio::make_strand(ioc), asio::redirect_error(asio::use_awaitable, ec));
        if (!acceptor.is_open()) co_return;
        if (ec) {
            kelvra::log::get("kelvra_call_signal")->warn("accept failed: {}", ec.message());
            pause.expires_after(options.accept_pause);
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            if (!acceptor.is_open()) co_return;
            continue;
        }
        auto ex = socket.get_executor();
        if (ssl) {
            asio::co_spawn(ex, tls_connection(std::move(socket), ssl, r, options.handshake_limit), asio::detached);
        } else {
            asio::co_spawn(ex, serve_connection(beast::tcp_stream(std::move(socket)), r), asio::detached);
        }
    }
}

kelvra::Result<tcp::acceptor> bind(asio::io_context& ioc, const tcp::endpoint& address) {
    tcp::acceptor acceptor(asio::make_strand(ioc));
    beast::error_code ec;
    acceptor.open(address.protocol(), ec);
    if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    // [::] serves IPv4 too.
    if (!ec && address.address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(address, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return kelvra::fail(ec.message());
    return acceptor;
}

kelvra::Result<std::shared_ptr<Listener>> start(asio::io_context& ioc, const tcp::endpoint& address,
                                                std::shared_ptr<Hub> hub, std::shared_ptr<asio::ssl::context> ssl,
                                                ServeOptions options) {
    auto acceptor = bind(ioc, address);
    if (!acceptor) return std::unexpected(acceptor.error());
    auto listener = std::make_shared<Listener>(ioc, std::move(*acceptor));
    Router r = router(std::move(hub), options.http);
    asio::co_spawn(ListenerAccess::acceptor(*listener).get_executor(),
                   accept_loop(ioc, listener, std::move(r), std::move(ssl), options), asio::detached);
    return listener;
}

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

}  // namespace

kelvra::Result<std::shared_ptr<Listener>> serve_http(asio::io_context& ioc, const tcp::endpoint& address,
                                                     std::shared_ptr<Hub> hub, ServeOptions options) {
    return start(ioc, address, std::move(hub), nullptr, options);
}

kelvra::Result<std::shared_ptr<Listener>> serve_https_self_signed(asio::io_context& ioc, const tcp::endpoint& address,
                                                                  std::shared_ptr<Hub> hub,
                                                                  std::vector<std::string> names,
                                                                  ServeOptions options) {
    auto identity = self_signed_certificate(names);
    if (!identity) return std::unexpected(identity.error());
    auto ssl = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
    beast::error_code ec;
    ssl->use_certificate_chain(asio::buffer(identity->cert_pem), ec);
    if (!ec) ssl->use_private_key(asio::buffer(identity->key_pem), asio::ssl::context::pem, ec);
    if (ec) return std::unexpected(kelvra::Error(ec.message()).context("TLS set-up failed"));
    SSL_CTX_set_alpn_select_cb(ssl->native_handle(), select_http11, nullptr);
    return start(ioc, address, std::move(hub), std::move(ssl), options);
}

}  // namespace kelvra_call_signal

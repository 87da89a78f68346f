// The built kelvra-call-server: hosts and guests meeting through it, malformed messages, clean stops.
#include <signal.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include <boost/asio/ssl.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "kelvra/call_signal/serve.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/testing/ports.hpp"

using namespace kelvra_call_signal;
using tcp = boost::asio::ip::tcp;
namespace ssl = boost::asio::ssl;

namespace {

constexpr auto kLimit = std::chrono::seconds(10);  // only keeps a broken build from hanging

class Program {
public:
    explicit Program(std::vector<std::string> args) : port_(kelvra::testing::free_port()) {
        auto dir = kelvra::platform::make_temp_dir("relay");
        dir_ = *dir;
        std::vector<std::string> argv{KELVRA_CALL_SERVER, "--listen", "127.0.0.1:" + std::to_string(port_)};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = kelvra::process::spawn(argv, {.output = kelvra::process::Output::Capture});
        if (!child) throw std::runtime_error(child.error().text());
        child_ = std::move(*child);
        if (!kelvra::testing::wait_listening(port_, kLimit)) throw std::runtime_error("program did not start serving");
    }
    ~Program() { kelvra::platform::remove_tree(dir_); }
    std::uint16_t port() const { return port_; }
    kelvra::process::Finished stop(int sig) {
        ::kill(child_.pid(), sig);
        return child_.wait(kLimit);
    }

private:
    std::uint16_t port_;
    std::filesystem::path dir_;
    kelvra::process::Child child_;
};

// TLS 1.3 records of application data a client has received (handshake messages such as session
// tickets travel in records of their own and are not counted).
struct Records {
    int received = 0;

    void watch(SSL* ssl) {
        SSL_set_msg_callback_arg(ssl, this);
        SSL_set_msg_callback(ssl, [](int write_p, int, int content_type, const void* buf, std::size_t len, SSL*,
                                     void* arg) {
            if (!write_p && content_type == SSL3_RT_INNER_CONTENT_TYPE && len == 1 &&
                *static_cast<const unsigned char*>(buf) == SSL3_RT_APPLICATION_DATA) {
                ++static_cast<Records*>(arg)->received;
            }
        });
    }
};

// TLS 1.3 records carry at most this much application data each.
constexpr std::size_t kRecordBytes = 16384;

// A blocking signalling client, plain or TLS (verifying the server against `ca_pem` by the name localhost).
class Peer {
public:
    Peer(std::uint16_t port, const std::string& ca_pem = "", Records* records = nullptr)
        : ctx_(ssl::context::tls_client) {
        tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
        if (ca_pem.empty()) {
            plain_ = std::make_unique<websocket::stream<beast::tcp_stream>>(ioc_);
            beast::get_lowest_layer(*plain_).connect(ep);
            plain_->handshake("localhost", "/ws");
        } else {
            ctx_.add_certificate_authority(asio::buffer(ca_pem));
            ctx_.set_verify_mode(ssl::verify_peer);
            tls_ = std::make_unique<websocket::stream<beast::ssl_stream<beast::tcp_stream>>>(ioc_, ctx_);
            SSL_set_tlsext_host_name(tls_->next_layer().native_handle(), "localhost");
            tls_->next_layer().set_verify_callback(ssl::host_name_verification("localhost"));
            if (records) records->watch(tls_->next_layer().native_handle());
            beast::get_lowest_layer(*tls_).connect(ep);
            tls_->next_layer().handshake(ssl::stream_base::client);
            tls_->handshake("localhost", "/ws");
        }
    }
    void send(const std::string& text) {
        if (plain_) plain_->write(asio::buffer(text));
        else tls_->write(asio::buffer(text));
    }
    // The next text, or nothing when the connection ends (or the limit passes).
    std::optional<std::string> read() {
        beast::flat_buffer b;
        beast::error_code ec;
        if (plain_) {
            beast::get_lowest_layer(*plain_).expires_after(kLimit);
            plain_->read(b, ec);
        } else {
            beast::get_lowest_layer(*tls_).expires_after(kLimit);
            tls_->read(b, ec);
        }
        if (ec) {
            last_error = ec;
            return std::nullopt;
        }
        return beast::buffers_to_string(b.data());
    }
    beast::error_code last_error;

private:
    asio::io_context ioc_;
    ssl::context ctx_;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> plain_;
    std::unique_ptr<websocket::stream<beast::ssl_stream<beast::tcp_stream>>> tls_;
};

// The certificate a TLS server presents, as PEM (read only to trust it afterwards).
std::string presented_certificate(std::uint16_t port) {
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    beast::ssl_stream<beast::tcp_stream> s(ioc, ctx);
    beast::get_lowest_layer(s).connect({asio::ip::make_address("127.0.0.1"), port});
    s.handshake(ssl::stream_base::client);
    X509* cert = SSL_get1_peer_certificate(s.native_handle());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string pem(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    X509_free(cert);
    return pem;
}

const std::string kHostJoin =
    R"({"type":"host-join","room":"r1","secret":"s","slots":[{"slot":0,"token":"t0"}],"ice_servers":[]})";
const std::string kGuestJoin = R"({"type":"guest-join","room":"r1","slot":0,"token":"t0","name":"Ada"})";
const std::string kBadMessage = R"({"type":"error","code":"bad-message"})";

void meet(Peer& host, Peer& guest) {
    host.send(kHostJoin);
    EXPECT_EQ(host.read(), R"({"type":"host-ready"})");
    guest.send(kGuestJoin);
    EXPECT_EQ(guest.read(), R"({"type":"guest-ready","ice_servers":[],"host_online":true})");
    EXPECT_EQ(host.read(), R"({"type":"guest-joined","slot":0,"name":"Ada"})");
    guest.send(R"({"type":"signal","slot":0,"payload":{"kind":"answer","sdp":"v=0"}})");
    EXPECT_EQ(host.read(), R"({"type":"signal","slot":0,"payload":{"kind":"answer","sdp":"v=0"}})");
    host.send(R"({"type":"chat","slot":0,"text":"hi"})");
    EXPECT_EQ(guest.read(), R"({"type":"chat","slot":0,"text":"hi"})");
}

}  // namespace

TEST(RelayProgram, HostAndGuestMeetOverPlainAndTls) {
    {
        Program program({});
        Peer host(program.port()), guest(program.port());
        meet(host, guest);
        EXPECT_EQ(program.stop(SIGTERM).code, 0);
    }
    {
        Program program({"--self-signed"});
        std::string ca = presented_certificate(program.port());
        Peer host(program.port(), ca), guest(program.port(), ca);
        meet(host, guest);
        EXPECT_EQ(program.stop(SIGINT).code, 0);
    }
}

// The page's script over HTTPS: the status line, headers and body leave in one write, so they arrive in
// as few records as their size allows and nothing waits for an acknowledgement of an earlier part.
TEST(RelayProgram, GuestScriptOverTlsArrivesInOneWrite) {
    Program program({"--self-signed"});
    std::string ca = presented_certificate(program.port());
    asio::io_context ioc;
    ssl::context ctx(ssl::context::tls_client);
    ctx.add_certificate_authority(asio::buffer(ca));
    ctx.set_verify_mode(ssl::verify_peer);
    beast::ssl_stream<beast::tcp_stream> s(ioc, ctx);
    s.set_verify_callback(ssl::host_name_verification("localhost"));
    Records records;
    records.watch(s.native_handle());
    beast::get_lowest_layer(s).connect({asio::ip::make_address("127.0.0.1"), program.port()});
    s.handshake(ssl::stream_base::client);
    ASSERT_EQ(records.received, 0);

    asio::write(s, asio::buffer(std::string("GET /guest.js HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")));
    std::string answer;
    beast::error_code ec;
    char buf[4096];
    for (;;) {
        std::size_t n = s.read_some(asio::buffer(buf), ec);
        answer.append(buf, n);
        if (ec) break;
    }
    ASSERT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 200);
    const auto body_at = answer.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos);
    ASSERT_GT(answer.size() - body_at - 4, 10'000u) << "the script is the page's real one";
    EXPECT_EQ(static_cast<std::size_t>(records.received), (answer.size() + kRecordBytes - 1) / kRecordBytes)
        << answer.size() << " bytes";
    EXPECT_EQ(program.stop(SIGTERM).code, 0);
}

// Messages that wait together for one connection leave together: a host that comes back to a room of
// eight guests gets its answer and the eight notices in one TLS record.
TEST(RelayProgram, MessagesWaitingTogetherLeaveInOneRecord) {
    Program program({"--self-signed"});
    std::string ca = presented_certificate(program.port());
    const std::string host_join =
        R"({"type":"host-join","room":"r1","secret":"s","slots":[)" + [] {
            std::string slots;
            for (int g = 0; g < 8; ++g) slots += fmt::format(R"({}{{"slot":{},"token":"t{}"}})", g ? "," : "", g, g);
            return slots;
        }() + R"(],"ice_servers":[]})";
    std::vector<std::unique_ptr<Peer>> guests;
    {
        Peer first(program.port(), ca);
        first.send(host_join);
        ASSERT_EQ(first.read(), R"({"type":"host-ready"})");
        for (int g = 0; g < 8; ++g) {
            guests.push_back(std::make_unique<Peer>(program.port(), ca));
            guests.back()->send(fmt::format(R"({{"type":"guest-join","room":"r1","slot":{},"token":"t{}","name":"G{}"}})",
                                            g, g, g));
            ASSERT_TRUE(guests.back()->read());
            ASSERT_TRUE(first.read());
        }
    }
    for (auto& g : guests) ASSERT_EQ(g->read(), R"({"type":"host-left"})");

    Records records;
    Peer host(program.port(), ca, &records);
    host.send(host_join);
    EXPECT_EQ(host.read(), R"({"type":"host-ready"})");
    for (int g = 0; g < 8; ++g) EXPECT_EQ(host.read(), fmt::format(R"({{"type":"guest-joined","slot":{},"name":"G{}"}})", g, g));
    // The upgrade's answer is the first record; the nine messages the second.
    EXPECT_EQ(records.received, 2);
    // A lone message still goes out on its own.
    guests[3]->send(R"({"type":"chat","slot":3,"text":"hi"})");
    EXPECT_EQ(host.read(), R"({"type":"chat","slot":3,"text":"hi"})");
    EXPECT_EQ(records.received, 3);
    EXPECT_EQ(program.stop(SIGTERM).code, 0);
}

TEST(RelayProgram, MalformedMessagesAreAnsweredAndServingGoesOn) {
    Program program({});
    Peer peer(program.port());
    std::vector<std::string> bad = {
        "not json",
        "{}",
        "[]",
        R"({"type":"nope"})",
        R"({"type":"guest-join","room":"r","slot":256,"token":"t","name":"n"})",
        R"({"type":"guest-join","room":"r","slot":1.5,"token":"t","name":"n"})",
        R"({"type":"guest-join","room":"r","slot":0,"token":"t"})",
        R"({"type":"host-join","room":null,"secret":"s","slots":[],"ice_servers":[]})",
        R"({"type":"kick","slot":0,"reject":null})",
        R"({"type":"chat","slot":0,"text":"x"} trailing)",
        R"({"type":"chat","slot":0,"text":"x","type":"chat"})",
        std::string(100'000, '[') + std::string(100'000, ']'),
        R"({"type":"signal","slot":0,"payload":)" + std::string(130'000, '[') + std::string(130'000, ']') + "}", // within the message limit
    };
    for (const auto& text : bad) {
        SCOPED_TRACE(text.substr(0, 60));
        peer.send(text);
        EXPECT_EQ(peer.read(), kBadMessage);
    }
    // Still serving: a host and a guest meet afterwards.
    Peer host(program.port()), guest(program.port());
    meet(host, guest);
    EXPECT_EQ(program.stop(SIGTERM).code, 0);
}

TEST(RelayProgram, StopsCleanlyWithManyOpenWebSockets) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        Program program({});
        std::vector<std::unique_ptr<Peer>> peers;
        for (int i = 0; i < 300; ++i) peers.push_back(std::make_unique<Peer>(program.port()));
        // Each one a host of its own room, so every connection holds state.
        for (int i = 0; i < 300; ++i) {
            peers[i]->send(R"({"type":"host-join","room":"room)" + std::to_string(i) +
                           R"(","secret":"s","slots":[],"ice_servers":[]})");
            ASSERT_EQ(peers[i]->read(), R"({"type":"host-ready"})");
        }
        auto done = program.stop(sig);
        EXPECT_EQ(done.outcome, kelvra::process::Outcome::Exited);
        EXPECT_EQ(done.code, 0);
        EXPECT_EQ(done.output.find("warn"), std::string::npos) << done.output;
        for (auto& p : peers) EXPECT_FALSE(p->read());
    }
}

TEST(Listeners, CertificateNamesGiveDnsThenIpEntries) {
    std::vector<std::string> names{"localhost", "192.168.1.20", "fe80::1"};
    auto id = self_signed_certificate(names);
    ASSERT_TRUE(id) << id.error().text();
    BIO* bio = BIO_new_mem_buf(id->cert_pem.data(), static_cast<int>(id->cert_pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    ASSERT_NE(x, nullptr);
    auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    ASSERT_NE(sans, nullptr);
    ASSERT_EQ(sk_GENERAL_NAME_num(sans), 3);
    EXPECT_EQ(sk_GENERAL_NAME_value(sans, 0)->type, GEN_DNS);
    EXPECT_EQ(sk_GENERAL_NAME_value(sans, 1)->type, GEN_IPADD);
    EXPECT_EQ(ASN1_STRING_length(sk_GENERAL_NAME_value(sans, 1)->d.iPAddress), 4);
    EXPECT_EQ(sk_GENERAL_NAME_value(sans, 2)->type, GEN_IPADD);
    EXPECT_EQ(ASN1_STRING_length(sk_GENERAL_NAME_value(sans, 2)->d.iPAddress), 16);
    GENERAL_NAMES_free(sans);
    X509_free(x);
    BIO_free(bio);
    EXPECT_TRUE(id->key_pem.starts_with("-----BEGIN PRIVATE KEY-----"));
    EXPECT_FALSE(self_signed_certificate(std::vector<std::string>{"bad name"}));
}

TEST(Listeners, SilentTlsClientIsDroppedAtTheHandshakeLimitWhileOthersAreServed) {
    asio::io_context ioc;
    auto hub = std::make_shared<Hub>();
    ServeOptions options;
    options.handshake_limit = std::chrono::milliseconds(300);
    auto listener = serve_https_self_signed(ioc, {asio::ip::make_address("127.0.0.1"), 0}, hub, {"localhost"}, options);
    ASSERT_TRUE(listener);
    std::thread worker([&] { ioc.run(); });
    const auto port = (*listener)->endpoint().port();

    asio::io_context cioc;
    tcp::socket silent(cioc);
    silent.connect({asio::ip::make_address("127.0.0.1"), port});
    // Another client is served meanwhile.
    std::string ca = presented_certificate(port);
    Peer host(port, ca);
    host.send(kHostJoin);
    EXPECT_EQ(host.read(), R"({"type":"host-ready"})");
    // The silent one is closed by the server.
    timeval guard{10, 0};
    ::setsockopt(silent.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
    char c;
    beast::error_code ec;
    silent.read_some(asio::buffer(&c, 1), ec);
    EXPECT_EQ(ec, asio::error::eof);

    (*listener)->stop();
    (*listener)->wait();
    hub->shutdown();
    ioc.stop();
    worker.join();
}

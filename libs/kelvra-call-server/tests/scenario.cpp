/*
 * Runs a signalling hub behind a loopback listener and plays scripted steps against it with
 * blocking WebSocket clients. TestServer accepts on its own threads, and a coroutine per
 * connection reads one HTTP request and hands `/ws` to ws_upgrade together with the shared Hub.
 * Client has a private io_context that is driven only inside its calls, so asynchronous operations
 * look synchronous to a test and are given kGuard to finish. Scenario maps names to clients,
 * carries out one step at a time and reports the first failure to gtest.
 */
#include "scenario.hpp"

#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "kelvra/call_signal/websocket.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_call_signal::testing {

namespace http = beast::http;
using asio::ip::tcp;

// ---------------------------------------------------------------- certificate

TestCert make_test_cert() {
    // The certificate is self-signed: subject and issuer are one name and its own key signs it.
    // The same PEM can therefore be the server's chain and the one authority the client adds.
    TestCert out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* x = X509_new();
    // The field counts from zero, so 2 means X.509 version 3, which extensions require.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
    // Starts a minute in the past, so a handshake in the same second is not refused as too early.
    // It ends an hour after creation.
    X509_gmtime_adj(X509_getm_notBefore(x), -60);
    X509_gmtime_adj(X509_getm_notAfter(x), 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1,
                               -1, 0);
    X509_set_issuer_name(x, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
    X509_add_ext(x, ext, -1);
    // X509_add_ext stores a copy, so this one still has to be freed here.
    X509_EXTENSION_free(ext);
    // The signature covers all fields set above, so a change made after this line would make it
    // invalid.
    X509_sign(x, key, EVP_sha256());

    auto pem = [](auto write) {
        BIO* bio = BIO_new(BIO_s_mem());
        write(bio);
        char* data = nullptr;
        // The data still belongs to the BIO, so it is copied into the string before BIO_free.
        long n = BIO_get_mem_data(bio, &data);
        std::string s(data, static_cast<size_t>(n));
        BIO_free(bio);
        return s;
    };
    out.cert_pem = pem([&](BIO* b) { PEM_write_bio_X509(b, x); });
    // The null cipher writes the key unencrypted, so the server can load it without a passphrase.
    out.key_pem = pem([&](BIO* b) { PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
    X509_free(x);
    EVP_PKEY_free(key);
    return out;
}

// ---------------------------------------------------------------- server

namespace {

// Serves one request on either stream type, plain or TLS, and then ends.
template <class Stream>
asio::awaitable<void> serve_http(Stream stream, std::shared_ptr<Hub> hub) {
    beast::flat_buffer buffer;
    Request request;
    beast::error_code ec;
    // Bounds the read, so a peer that connects and stays silent can't hold this coroutine for
    // ever.
    beast::get_lowest_layer(stream).expires_after(kGuard);
    co_await http::async_read(stream, buffer, request, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    // The target is compared whole, so `/ws?r=1` gets the 404 below.
    if (request.target() == "/ws") {
        // Stream, request and hub are all given away here, so nothing below may touch them and the
        // coroutine returns at once.
        co_await ws_upgrade(std::move(stream), std::move(request), std::move(hub));
        co_return;
    }
    http::response<http::string_body> res{http::status::not_found, request.version()};
    res.keep_alive(false);
    res.prepare_payload();
    co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
}

// The io_context, acceptor and TLS context are borrowed from TestServer and have to outlive this
// loop. A null `ssl` means plain connections.
asio::awaitable<void> accept_loop(asio::io_context& ioc, tcp::acceptor& acceptor, asio::ssl::context* ssl,
                                  std::shared_ptr<Hub> hub) {
    for (;;) {
        beast::error_code ec;
        // A strand per connection: the loop and the writer share the stream.
        auto socket = co_await acceptor.async_accept(asio::make_strand(ioc),
                                                     asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // When the destructor closes the acceptor, the waiting accept ends with an error and
            // the loop stops. Other accept errors are skipped.
            if (!acceptor.is_open()) co_return;
            continue;
        }
        // This is the connection's strand, and spawning on it keeps the coroutine there.
        auto ex = socket.get_executor();
        if (!ssl) {
            asio::co_spawn(ex, serve_http(beast::tcp_stream(std::move(socket)), hub), asio::detached);
            continue;
        }
        // The lambda takes its values as parameters and captures nothing. Parameters live in the
        // coroutine's frame, while captures would die with the temporary lambda before the
        // handshake ends.
        asio::co_spawn(
            ex,
            [](tcp::socket socket, asio::ssl::context& ctx, std::shared_ptr<Hub> hub) -> asio::awaitable<void> {
                TlsStream stream(beast::tcp_stream(std::move(socket)), ctx);
                beast::get_lowest_layer(stream).expires_after(kGuard);
                beast::error_code ec;
                co_await stream.async_handshake(asio::ssl::stream_base::server,
                                                asio::redirect_error(asio::use_awaitable, ec));
                if (ec) co_return;
                co_await serve_http(std::move(stream), std::move(hub));
            }(std::move(socket), *ssl, hub),
            asio::detached);
    }
}

}  // namespace

// The acceptor gets its own strand, shared by the accept loop and the close in the destructor, so
// the two never use it at the same time.
TestServer::TestServer(Limits limits, bool tls, int threads)
    : hub_(std::make_shared<Hub>(limits)), tls_(tls), acceptor_(asio::make_strand(ioc_)) {
    if (tls_) {
        cert_ = make_test_cert();
        ssl_.emplace(asio::ssl::context::tls_server);
        ssl_->use_certificate_chain(asio::buffer(cert_.cert_pem));
        ssl_->use_private_key(asio::buffer(cert_.key_pem), asio::ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which is read back after bind, so servers running
    // side by side don't collide.
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
    acceptor_.open(ep.protocol());
    acceptor_.set_option(tcp::acceptor::reuse_address(true));
    acceptor_.bind(ep);
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    // Spawned before the threads start, because `run()` returns at once on an io_context with no
    // work. The socket is already listening, so clients can connect as soon as the constructor
    // returns.
    asio::co_spawn(acceptor_.get_executor(), accept_loop(ioc_, acceptor_, ssl_ ? &*ssl_ : nullptr, hub_), asio::detached);
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { ioc_.run(); });
}

TestServer::~TestServer() {
    // The order matters: stop accepting, then shut the hub down, then wait for its connections to
    // go, and only then stop the io_context their coroutines need in order to finish.
    std::promise<void> closed;
    asio::post(acceptor_.get_executor(), [&] {
        beast::error_code ec;
        acceptor_.close(ec);
        closed.set_value();
    });
    // `closed` and the handler's references live on this stack, so the wait also keeps them valid
    // until the handler is done.
    closed.get_future().wait();
    hub_->shutdown();
    wait_connections(0);
    ioc_.stop();
    for (auto& t : threads_) t.join();
}

// Polls, because the count changes on the server's threads some time after a client acts. The
// number must match exactly.
bool TestServer::wait_rooms(std::size_t rooms) const {
    return kelvra::testing::wait_until([&] { return hub_->room_count() == rooms; }, kGuard, std::chrono::milliseconds(2));
}

bool TestServer::wait_connections(std::size_t connections) const {
    return kelvra::testing::wait_until([&] { return hub_->connection_count() == connections; }, kGuard,
                                       std::chrono::milliseconds(2));
}

// ---------------------------------------------------------------- client

template <typename F>
bool Client::run(F&& start) {
    // `start` begins one operation and gets a callback that sets this local flag, so no handler
    // may be left over when the function returns.
    bool done = false;
    start([&done] { done = true; });
    // Running out of work leaves an io_context stopped, and without the restart every call after
    // the first would return at once with nothing done.
    ioc_.restart();
    // Returns as soon as the operation is finished, so kGuard is a limit and not a delay.
    ioc_.run_for(kGuard);
    if (done) return true;
    std::visit(
        [](auto& ws) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                beast::get_lowest_layer(*ws).close();
            }
        },
        ws_);
    // Closing the stream cancels its operation, but the handler still has to run. It refers to
    // `done` and to the caller's locals, so it is run here, before they go.
    ioc_.restart();
    ioc_.run();
    return false;
}

Client::Client(const TestServer& server, int receive_buffer) {
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), server.port());
    beast::error_code ec;
    websocket::response_type response;
    auto connect = [&](tcp::socket& socket) {
        socket.open(tcp::v4(), ec);
        // Set between open and connect because the TCP window scale is agreed while connecting.
        // Zero keeps the system's default size.
        if (!ec && receive_buffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receive_buffer), ec);
        if (!ec) socket.connect(ep, ec);
    };
    auto handshake = [&](auto& ws) {
        bool ran = run([&](auto done) {
            // `done` is captured by value because it is a parameter of the enclosing lambda, which
            // returns before this handler runs. The other references are to variables that outlive
            // `run`. The later operations follow the same pattern.
            ws.async_handshake(response, "localhost", "/ws", [&, done](beast::error_code e) {
                ec = e;
                done();
            });
        });
        if (!ran) ec = beast::error::timeout;
    };
    if (!server.tls()) {
        auto ws = std::make_unique<Plain>(ioc_);
        connect(beast::get_lowest_layer(*ws).socket());
        if (!ec) handshake(*ws);
        ws_ = std::move(ws);
    } else {
        ssl_.emplace(asio::ssl::context::tls_client);
        ssl_->add_certificate_authority(asio::buffer(server.cert_pem()));
        ssl_->set_verify_mode(asio::ssl::verify_peer);
        auto ws = std::make_unique<Tls>(ioc_, *ssl_);
        auto& tls = ws->next_layer();
        // The server name has to be set before the TLS handshake, since it travels in the first
        // message.
        SSL_set_tlsext_host_name(tls.native_handle(), "localhost");
        tls.set_verify_callback(asio::ssl::host_name_verification("localhost"));
        connect(beast::get_lowest_layer(*ws).socket());
        if (!ec) {
            bool ran = run([&](auto done) {
                tls.async_handshake(asio::ssl::stream_base::client, [&, done](beast::error_code e) {
                    ec = e;
                    done();
                });
            });
            if (!ran) ec = beast::error::timeout;
        }
        // The WebSocket handshake runs inside the TLS connection, so it is tried only once TLS is
        // up.
        if (!ec) handshake(*ws);
        ws_ = std::move(ws);
    }
    ok_ = !ec;
    status_ = response.result_int();
    if (ec) failure_ = ec.message();
}

// Drops the TCP connection without a WebSocket close frame, so the server sees a peer that
// vanished. `close()` is the orderly way out.
Client::~Client() {
    std::visit(
        [](auto& ws) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                beast::error_code ec;
                beast::get_lowest_layer(*ws).socket().close(ec);
            }
        },
        ws_);
}

bool Client::send(std::string_view text) {
    beast::error_code ec;
    bool ran = std::visit(
        [&](auto& ws) {
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                return false;
            } else {
                // Set on each send because `send_binary` switches the same stream to binary.
                // `asio::buffer` doesn't copy the text, which is fine since `run` returns after
                // the write has ended.
                ws->text(true);
                return run([&](auto done) {
                    ws->async_write(asio::buffer(text), [&, done](beast::error_code e, size_t) {
                        ec = e;
                        done();
                    });
                });
            }
        },
        ws_);
    return ran && !ec;
}

bool Client::send_binary(std::string_view bytes) {
    beast::error_code ec;
    bool ran = std::visit(
        [&](auto& ws) {
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                return false;
            } else {
                ws->binary(true);
                return run([&](auto done) {
                    ws->async_write(asio::buffer(bytes), [&, done](beast::error_code e, size_t) {
                        ec = e;
                        done();
                    });
                });
            }
        },
        ws_);
    return ran && !ec;
}

// Waits for one whole message. On an error only `error` is filled in, and `kind` keeps its initial
// value.
Received Client::read() {
    Received out;
    beast::flat_buffer buffer;
    bool ran = std::visit(
        [&](auto& ws) {
            if constexpr (std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                return true;
            } else {
                return run([&](auto done) {
                    ws->async_read(buffer, [&, done](beast::error_code e, size_t) {
                        out.error = e;
                        if (!e) {
                            out.kind = ws->got_text() ? Received::Kind::Text : Received::Kind::Binary;
                            out.text = beast::buffers_to_string(buffer.data());
                        }
                        done();
                    });
                });
            }
        },
        ws_);
    // Decided last, so it overrides whatever the cancelled handler stored. `run` has closed the
    // socket by then, so this client can't read again.
    if (!ran) out.kind = Received::Kind::Timeout;
    return out;
}

void Client::close() {
    std::visit(
        [&](auto& ws) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(ws)>, std::monostate>) {
                // Sends a normal close and waits for the server's answer. The outcome is ignored,
                // since the connection is finished with either way.
                run([&](auto done) { ws->async_close(websocket::close_code::normal, [done](beast::error_code) { done(); }); });
            }
        },
        ws_);
}

// Reads below the WebSocket layer, so `bytes` receives raw frames with their headers. It gives
// false for a TLS client, whose socket carries encrypted data.
bool Client::raw_until_closed(std::string& bytes) {
    auto* plain = std::get_if<std::unique_ptr<Plain>>(&ws_);
    if (!plain) return false;
    auto& socket = beast::get_lowest_layer(**plain).socket();
    char buf[512];
    for (;;) {
        beast::error_code ec;
        size_t n = 0;
        // The guard time applies to each read and not to the whole loop, so a server that keeps
        // sending keeps it going.
        if (!run([&](auto done) {
                socket.async_read_some(asio::buffer(buf), [&, done](beast::error_code e, size_t got) {
                    ec = e;
                    n = got;
                    done();
                });
            })) {
            return false;
        }
        // Appended before the error is looked at, so what arrived is kept. Any error counts as
        // closed, a reset as much as a clean end.
        bytes.append(buf, n);
        if (ec) return true;
    }
}

// ---------------------------------------------------------------- runner

namespace {
std::string describe(const Received& r) {
    switch (r.kind) {
        case Received::Kind::Text: return "text " + r.text;
        case Received::Kind::Binary: return "a binary message";
        case Received::Kind::Timeout: return "nothing within the guard time";
        default: return "the connection ending (" + r.error.message() + ")";
    }
}
}  // namespace

bool Scenario::step(const Step& s, std::string& why) {
    auto find = [&]() -> Client* {
        auto it = clients_.find(s.who);
        if (it == clients_.end()) {
            why = "no client named " + s.who;
            return nullptr;
        }
        return it->second.get();
    };
    switch (s.op) {
        case Step::Op::Connect: {
            // For this step `count` is the receive buffer size, while the Rooms step uses it as a
            // number of rooms.
            auto c = std::make_unique<Client>(server_, static_cast<int>(s.count));
            if (!c->ok()) {
                why = "connect failed: " + c->failure();
                return false;
            }
            // Stored only once connected. Reusing a name destroys the earlier client, which drops
            // its connection after the new one is up.
            clients_[s.who] = std::move(c);
            open_[s.who] = true;
            return true;
        }
        case Step::Op::Send: {
            Client* c = find();
            if (!c) return false;
            if (!c->send(s.text)) {
                why = "send failed";
                return false;
            }
            return true;
        }
        case Step::Op::Expect: {
            Client* c = find();
            if (!c) return false;
            Received r = c->read();
            // Compares the very next message, so an unexpected one arriving before `s.text` fails
            // the step and is not skipped.
            if (r.kind == Received::Kind::Text && r.text == s.text) return true;
            why = "expected " + s.text + "\n     got " + describe(r);
            return false;
        }
        case Step::Op::Closed: {
            Client* c = find();
            if (!c) return false;
            Received r = c->read();
            // Cleared before the result is judged, so a later Quiet step doesn't probe this
            // client.
            open_[s.who] = false;
            if (r.kind == Received::Kind::Closed) return true;
            why = "expected the connection to end, got " + describe(r);
            return false;
        }
        case Step::Op::Leave: {
            Client* c = find();
            if (!c) return false;
            c->close();
            // The client stays in the map under its name and is merely left out of Quiet, unlike
            // Forget, which removes it.
            open_[s.who] = false;
            return true;
        }
        case Step::Op::Forget: {
            Client* c = find();
            if (!c) return false;
            // Erasing runs the destructor, so the server sees the connection break off without a
            // close frame.
            clients_.erase(s.who);
            open_.erase(s.who);
            return true;
        }
        case Step::Op::Quiet: {
            for (auto& [who, c] : clients_) {
                if (!open_[who]) continue;
                // Silence is proved without waiting: the probe draws a known error reply, and a
                // message still queued from before would be read first. If `X` was left over, the
                // step fails with "got text X".
                if (!c->send(kProbe)) {
                    why = who + ": probe could not be sent";
                    return false;
                }
                Received r = c->read();
                if (r.kind != Received::Kind::Text || r.text != kBadMessage) {
                    why = who + ": expected nothing more, got " + describe(r);
                    return false;
                }
            }
            return true;
        }
        case Step::Op::Rooms:
            if (server_.wait_rooms(s.count)) return true;
            why = "the hub holds " + std::to_string(server_.hub()->room_count()) + " rooms, expected " +
                  std::to_string(s.count);
            return false;
    }
    return false;
}

// Works on a copy, because a final Quiet step is added unless the script already ends with one.
// Connect and Send thus become three steps, and a message nobody expected fails the run.
bool Scenario::play(const std::vector<Step>& steps) {
    std::vector<Step> all = steps;
    if (all.empty() || all.back().op != Step::Op::Quiet) all.push_back(quiet());
    for (size_t i = 0; i < all.size(); ++i) {
        std::string why;
        if (!step(all[i], why)) {
            // Steps are counted from 1, so a failure in the added Quiet step shows a number one
            // past the end of the script. Play stops here because later steps build on earlier
            // ones.
            ADD_FAILURE() << "step " << i + 1 << " (" << (all[i].who.empty() ? "all" : all[i].who) << "): " << why;
            return false;
        }
    }
    return true;
}

}  // namespace kelvra_call_signal::testing

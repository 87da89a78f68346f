/*
 * Reads live chat from an IRC server, Twitch and Kick and pushes each message it can parse to the
 * task's Context. irc() talks over a connection from connect_io, where await_op gives each step a
 * deadline and LineReader cuts the bytes into lines; twitch() and kick() use the WebSocket client
 * and get whole frames. Each of the three connects, registers a closer with the token, then logs
 * in or subscribes and loops. The loops have no successful end: a return carries a failure, such
 * as a silence limit, a disconnect or the server's refusal.
 */
#include "sources/chat.hpp"

#include <chrono>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <fmt/format.h>

#include "kelvra/core/unicode.hpp"
#include "kelvra/net/tls.hpp"
#include "kelvra/net/ws_client.hpp"
#include "sources/endpoints.hpp"
#include "sources/irc_line.hpp"
#include "sources/kick.hpp"
#include "sources/outside_json.hpp"
#include "kelvra/core/redact.hpp"
#include "sources/twitch.hpp"

namespace kelvra_4::sources {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Runs one started operation on the connection's own context until it completes or the deadline
// passes; past the deadline the socket is closed and the operation ends with "timed out".
template <typename Start>
kelvra::Result<std::size_t> await_op(asio::io_context& io, tcp::socket& socket, Io::Deadline deadline, Start start) {
    // The callback writes to these locals by reference, so the function may not return before the
    // callback has run, even after a timeout.
    bool done = false;
    error_code ec;
    std::size_t n = 0;
    start([&](error_code e, std::size_t k) {
        ec = e;
        n = k;
        done = true;
    });
    // A context that ran out of work stays stopped until restarted; without this, later operations
    // on the same connection would not run.
    io.restart();
    while (!done && io.run_one_until(deadline) > 0) {
    }
    if (!done) {
        error_code ignored;
        // Closing the socket makes the pending operation complete with an error. The loop below
        // waits for that callback without a deadline, so it cannot write to locals that are gone.
        socket.close(ignored);
        io.restart();
        while (!done && io.run_one() > 0) {
        }
        return kelvra::fail("timed out");
    }
    // For reads and writes the end of the stream becomes a count of 0: LineReader reports it as
    // "disconnected", and write_all sees fewer bytes than it was given.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) return std::size_t{0};
    // Closing the socket during or before an operation gives these codes, so a cancelled task
    // reports "stopped" and not a system text.
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) return kelvra::fail("stopped");
    if (ec) return kelvra::fail(ec.message());
    return n;
}

// One Io for plain and TLS connections. It owns a private context that runs only while await_op
// drives it, so callbacks run on the thread that reads or writes.
template <typename Stream>
class StreamIo final : public Io {
public:
    StreamIo(std::unique_ptr<asio::io_context> io, std::shared_ptr<ssl::context> ctx, std::unique_ptr<Stream> stream)
        : io_(std::move(io)), ctx_(std::move(ctx)), stream_(std::move(stream)) {}
    ~StreamIo() override {
        error_code ec;
        socket().close(ec);
    }

    kelvra::Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) override {
        return await_op(*io_, socket(), deadline, [&](auto done) {
            stream_->async_read_some(asio::buffer(buffer.data(), buffer.size()), done);
        });
    }
    kelvra::Result<void> write_all(std::string_view bytes, Deadline deadline) override {
        auto r = await_op(*io_, socket(), deadline, [&](auto done) {
            asio::async_write(*stream_, asio::buffer(bytes.data(), bytes.size()), done);
        });
        if (!r) return std::unexpected(r.error());
        if (*r != bytes.size()) return kelvra::fail("disconnected");
        return {};
    }
    // Only queues work, so another thread may call it. With no operation under way, the close
    // waits in the queue until the next one drives the context.
    void close() override {
        // The socket belongs to the reader's thread: the close runs there, waking its wait.
        asio::post(*io_, [this] {
            error_code ec;
            socket().close(ec);
        });
    }

private:
    tcp::socket& socket() {
        if constexpr (std::is_same_v<Stream, tcp::socket>) return *stream_;
        else return stream_->next_layer();
    }
    // The order matters: members are destroyed from last to first, so the stream goes before the
    // TLS context and the io_context its socket is tied to.
    std::unique_ptr<asio::io_context> io_;
    std::shared_ptr<ssl::context> ctx_;
    std::unique_ptr<Stream> stream_;
};

// Reads lines ended by LF (a CR before it dropped), bounded in length.
class LineReader {
public:
    explicit LineReader(Io& io) : io_(io) {}
    // The next line, or the failure: "disconnected" at the end of the stream.
    kelvra::Result<std::string> next(std::chrono::milliseconds limit) {
        // One deadline covers the whole line, so bytes that trickle in do not extend it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            // The buffer is searched before reading: if one read brings "a\r\nb\r\nc", two calls
            // return "a" and "b", and "c" waits for its LF.
            if (const auto lf = buffer_.find('\n'); lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                if (line.ends_with('\r')) line.pop_back();
                return line;
            }
            // Reached only while no LF is buffered. As the test comes before the read, a finished
            // line can exceed the limit by up to one chunk.
            if (buffer_.size() > kMaxIrcLine) return kelvra::fail("line too long");
            char chunk[8192];
            auto n = io_.read_some(chunk, deadline);
            if (!n) return std::unexpected(n.error());
            if (*n == 0) return kelvra::fail("disconnected");
            buffer_.append(chunk, *n);
        }
    }

private:
    Io& io_;
    std::string buffer_;
};

// Keeps a closer registered with the task's token for one scope.
struct OnCancel {
    // Declare it after the connection its closer refers to: it is then destroyed first, and the
    // token forgets the closer while the connection still exists.
    OnCancel(Token& t, std::function<void()> f) : token(t), id(t.on_cancel(std::move(f))) {}
    ~OnCancel() { token.forget(id); }
    Token& token;
    std::size_t id;
};

std::string nick_number() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return "7";
    // Keeps the last five digits of the nanoseconds: 123,456,789 gives "56789", and 100,042 gives
    // "42", as leading zeros are not kept.
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1'000'000'000;
    return std::to_string(nanos % 100'000);
}

// Splits at each single space, so an empty line still gives one empty word and words[0] in irc()
// exists. The words are views and last only as long as the line.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto sp = line.find(' ');
        out.push_back(line.substr(0, sp));
        if (sp == std::string_view::npos) break;
        line.remove_prefix(sp + 1);
    }
    return out;
}

bool fatal_reply(std::string_view word) {
    return word == "465" || word == "471" || word == "473" || word == "474" || word == "475";
}

}  // namespace

kelvra::Result<std::unique_ptr<Io>> connect_io(const std::string& host, std::uint16_t port, bool tls,
                                               std::chrono::milliseconds limit) {
    // Resolving, connecting and the TLS handshake share this one deadline, so a slow lookup leaves
    // less time for the rest.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    auto io = std::make_unique<asio::io_context>(1);
    auto socket = std::make_unique<tcp::socket>(*io);
    tcp::resolver resolver(*io);
    tcp::resolver::results_type found;
    {
        bool done = false;
        error_code ec;
        resolver.async_resolve(host, std::to_string(port), [&](error_code e, tcp::resolver::results_type r) {
            ec = e;
            found = std::move(r);
            done = true;
        });
        while (!done && io->run_one_until(deadline) > 0) {
        }
        if (!done) {
            // There is no open socket for await_op to close at this stage, so cancelling the
            // resolver plays that part. The callback is again awaited because it writes to done,
            // ec and found.
            resolver.cancel();
            io->restart();
            while (!done && io->run_one() > 0) {
            }
            return kelvra::fail("timed out");
        }
        if (ec) return kelvra::fail(ec.message());
    }
    auto connected = await_op(*io, *socket, deadline, [&](auto done) {
        asio::async_connect(*socket, found, [done](error_code e, const tcp::endpoint&) mutable { done(e, 0); });
    });
    if (!connected) return std::unexpected(connected.error());
    error_code ignored;
    socket->set_option(tcp::no_delay(true), ignored);
    if (!tls) {
        return std::unique_ptr<Io>(
            std::make_unique<StreamIo<tcp::socket>>(std::move(io), nullptr, std::move(socket)));
    }
    auto ctx = kelvra::net::client_context(kelvra::net::Roots::Bundled);
    if (!ctx) return std::unexpected(ctx.error());
    // The socket moves into the TLS stream and is reached through next_layer() from here on. The
    // handle must be prepared for the host before the handshake uses it.
    auto stream = std::make_unique<ssl::stream<tcp::socket>>(std::move(*socket), **ctx);
    if (auto p = kelvra::net::prepare_client(stream->native_handle(), host); !p) return std::unexpected(p.error());
    auto shaken = await_op(*io, stream->next_layer(), deadline, [&](auto done) {
        stream->async_handshake(ssl::stream_base::client, [done](error_code e) mutable { done(e, 0); });
    });
    if (!shaken) return std::unexpected(shaken.error());
    return std::unique_ptr<Io>(
        std::make_unique<StreamIo<ssl::stream<tcp::socket>>>(std::move(io), std::move(*ctx), std::move(stream)));
}

kelvra::Result<void> irc(Context& ctx, std::string_view server_text, std::string_view channel_text) {
    const auto server = parse_irc_server(server_text);
    if (!server) return kelvra::fail("invalid server");
    const auto channels = irc_channels(channel_text);
    if (channels.empty()) return kelvra::fail("channel name is empty");
    auto io = connect_io(server->host, server->port, server->tls, ctx.timing.connect);
    if (!io) return std::unexpected(io.error());
    Io& conn = **io;
    OnCancel closer(ctx.token, [&conn] { conn.close(); });
    auto write = [&](const std::string& text) { return conn.write_all(text, Io::Deadline::clock::now() + ctx.timing.connect); };

    std::string nick = "kelvra" + nick_number();
    if (auto w = write(fmt::format("NICK {}\r\nUSER kelvra 0 * :Kelvra Zudure (read-only)\r\n", nick)); !w) return w;
    LineReader lines(conn);
    for (;;) {
        // Each call starts a new limit, so any complete line, a PING included, counts as a sign of
        // life.
        auto raw = lines.next(ctx.timing.irc_silence);
        if (!raw) return std::unexpected(raw.error());
        // IRC bytes are not always UTF-8; what is stored must be.
        const std::string line = kelvra::unicode::lossy(*raw);
        if (line.starts_with("PING")) {
            // Echoes everything after the four letters: "PING :abc" is answered with "PONG :abc".
            if (auto w = write("PONG" + line.substr(4) + "\r\n"); !w) return w;
            continue;
        }
        const auto words = split_words(line);
        if (words.size() >= 2 && words[1].size() == 3) {
            if (words[1] == "001") {
                // Joining waits for 001, the sign that the server has accepted the registration.
                // All channels go into one command, separated by commas.
                std::string join = "JOIN ";
                for (std::size_t i = 0; i < channels.size(); ++i) join += (i ? "," : "") + channels[i];
                if (auto w = write(join + "\r\n"); !w) return w;
                continue;
            }
            if (words[1] == "433") {
                // 433 means the nick is taken, so "kelvra42" is tried again as "kelvra42_",
                // growing by one underscore for each refusal.
                nick += "_";
                if (auto w = write(fmt::format("NICK {}\r\n", nick)); !w) return w;
                continue;
            }
            if (words[1] == "366") {
                // 366 closes the name list sent after a join, so the status changes once a channel
                // is joined, not when the socket opens. With several channels it is set again for
                // each.
                ctx.set_status(model::status::Connected{});
                continue;
            }
        }
        if (words[0] == "ERROR" || (words.size() >= 2 && fatal_reply(words[1]))) {
            // Keeps the text after the last " :", so "ERROR :Closing link" gives "Closing link"; a
            // line without that mark is reported whole.
            const auto at = line.rfind(" :");
            return kelvra::fail(at == std::string::npos ? line : line.substr(at + 2));
        }
        if (auto msg = parse_irc_line(line)) ctx.push(model::Platform::Irc, irc_incoming(model::Platform::Irc, std::move(*msg)));
    }
}

kelvra::Result<void> twitch(Context& ctx, std::string_view channel_text) {
    auto channel = twitch_channel(channel_text);
    if (!channel) return std::unexpected(channel.error());
    auto url = endpoints::twitch_chat();
    if (!url) return std::unexpected(url.error());
    auto client = kelvra::net::WsClient::connect(*url, {.connect_timeout = ctx.timing.connect,
                                                        .read_timeout = ctx.timing.twitch_silence,
                                                        .max_message = std::size_t{1} << 20,
                                                        .stop = ctx.token.flag()});
    if (!client) return std::unexpected(client.error());
    kelvra::net::WsClient& ws = **client;
    OnCancel closer(ctx.token, [&ws] { ws.close(); });
    for (const auto& line : twitch_login(*channel))
        if (auto w = ws.write_text(line); !w) return w;
    for (;;) {
        auto frame = ws.read();
        if (!frame) return std::unexpected(frame.error());
        if (!frame->text) continue;
        // One frame can hold several lines. A last piece without an LF is treated as a whole line;
        // nothing is carried over to the next frame, unlike in LineReader.
        std::string_view rest = frame->data;
        while (!rest.empty()) {
            const auto lf = rest.find('\n');
            std::string_view line = rest.substr(0, lf);
            rest = lf == std::string_view::npos ? std::string_view{} : rest.substr(lf + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (line.empty()) continue;
            if (line.starts_with("PING")) {
                if (auto w = ws.write_text("PONG" + std::string(line.substr(4))); !w) return w;
                continue;
            }
            // Only the reply's own command marks the join: a chat message may hold " 366 " too.
            const auto command = irc_command(line);
            if (command == "366" || command == "JOIN") ctx.set_status(model::status::Connected{});
            if (auto msg = parse_irc_line(line))
                ctx.push(model::Platform::Twitch, irc_incoming(model::Platform::Twitch, std::move(*msg)));
        }
    }
}

namespace {

// Accepts non-negative integers in either of the library's two integer forms; -1, 1.0 and "1" give
// nothing, which kick() treats as a missing id.
std::optional<std::uint64_t> unsigned_of(const nlohmann::json& j) {
    if (j.is_number_unsigned()) return j.get<std::uint64_t>();
    if (j.is_number_integer() && j.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(j.get<std::int64_t>());
    return std::nullopt;
}

// Gives nothing for an empty text, any character but a digit after one optional plus, or a value
// over 64 bits. The largest such value has 20 digits, hence the length limit.
std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, which would wrap. With v at 1844674407370955161, a final 5
        // passes and gives the largest value, 18446744073709551615; a final 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (v > (UINT64_MAX - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Only plain labels: the cluster becomes part of a host name and the key part of a path.
bool cluster_ok(std::string_view c) {
    return !c.empty() && c.size() <= 32 && c.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") == std::string_view::npos;
}
bool app_key_ok(std::string_view k) {
    return !k.empty() && k.size() <= 64 &&
           k.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789") == std::string_view::npos;
}

// A failed request or an answer of the wrong shape gives the built-in pair, not an error, so
// kick() goes on. The first "pusher" entry decides: if it is malformed, later ones are not tried.
std::pair<std::string, std::string> pusher_credentials(Context& ctx, const std::string& base, std::uint64_t channel) {
    std::pair<std::string, std::string> fallback{std::string(endpoints::kPusherFallbackKey),
                                                 std::string(endpoints::kPusherFallbackCluster)};
    const std::string body = fmt::format(
        R"({{"capabilities":{{"accepted_providers":[{{"provider":"pusher"}}]}},"client":{{"id":"kelvra{}","type":"web"}}}})",
        channel);
    auto r = ctx.post(fmt::format("{}/api/v1/realtime/channels/{}/chat/connection", base, channel), body,
                      "application/json");
    if (!r) return fallback;
    auto j = read_outside_json(r->body);
    if (!j || !j->is_object()) return fallback;
    auto data = j->find("data");
    if (data == j->end() || !data->is_object()) return fallback;
    auto conns = data->find("connections");
    if (conns == data->end() || !conns->is_array()) return fallback;
    for (const auto& c : *conns) {
        // The object test must come first, as value() throws on other JSON types.
        if (!c.is_object() || c.value("provider", nlohmann::json()) != "pusher") continue;
        const auto creds = c.find("credentials");
        if (creds == c.end() || !creds->is_object()) return fallback;
        const auto key = creds->find("app_key");
        const auto cluster = creds->find("cluster");
        if (key == creds->end() || cluster == creds->end() || !key->is_string() || !cluster->is_string()) return fallback;
        const auto& k = key->get_ref<const std::string&>();
        const auto& cl = cluster->get_ref<const std::string&>();
        if (!app_key_ok(k) || !cluster_ok(cl)) return fallback;
        return {k, cl};
    }
    return fallback;
}

}  // namespace

kelvra::Result<void> kick(Context& ctx, std::string_view channel_text) {
    const std::string slug = kick_slug(channel_text);
    if (slug.empty()) return kelvra::fail("channel name is empty");
    std::uint64_t channel = 0;
    std::uint64_t room = 0;
    // A slug that reads as a number skips the channel lookup and serves as both ids: "123" asks
    // for the connection of channel 123 and subscribes to "chatrooms.123.v2".
    if (auto n = decimal(slug)) {
        channel = room = *n;
    } else {
        auto web = endpoints::kick_web();
        if (!web) return std::unexpected(web.error());
        auto r = ctx.get(fmt::format("{}/api/v2/channels/{}", *web, kelvra::percent_encode(slug)),
                         {{"accept", "application/json"}});
        if (!r) return std::unexpected(r.error());
        if (r->status == 404) return kelvra::fail("channel not found");
        if (r->status >= 400) return kelvra::fail(fmt::format("the server answered {}", r->status));
        auto j = read_outside_json(r->body);
        if (!j) return std::unexpected(j.error());
        const auto id = j->is_object() && j->contains("id") ? unsigned_of((*j)["id"]) : std::nullopt;
        if (!id) return kelvra::fail("channel not found");
        std::optional<std::uint64_t> chat;
        if (auto cr = j->find("chatroom"); cr != j->end() && cr->is_object() && cr->contains("id")) chat = unsigned_of((*cr)["id"]);
        if (!chat) return kelvra::fail("channel has no chat");
        channel = *id;
        room = *chat;
    }
    auto realtime = endpoints::kick_realtime();
    if (!realtime) return std::unexpected(realtime.error());
    const auto [key, cluster] = pusher_credentials(ctx, *realtime, channel);
    auto base = endpoints::pusher(cluster);
    if (!base) return std::unexpected(base.error());
    auto client = kelvra::net::WsClient::connect(
        fmt::format("{}/app/{}?protocol=7&client=js&version=8.4.0&flash=false", *base, key),
        {.connect_timeout = ctx.timing.connect, .read_timeout = ctx.timing.kick_silence,
         .max_message = std::size_t{1} << 20, .stop = ctx.token.flag()});
    if (!client) return std::unexpected(client.error());
    kelvra::net::WsClient& ws = **client;
    OnCancel closer(ctx.token, [&ws] { ws.close(); });
    for (;;) {
        auto frame = ws.read();
        if (!frame) return std::unexpected(frame.error());
        if (!frame->text) continue;
        auto j = read_outside_json(frame->data);
        // A frame that is not readable JSON ends the connection, while a chat message that
        // parse_kick_message gives nothing for is merely skipped.
        if (!j) return std::unexpected(j.error());
        std::string event;
        std::string data;
        if (j->is_object()) {
            if (auto e = j->find("event"); e != j->end() && e->is_string()) event = e->get<std::string>();
            // Only data sent as a string is kept, the form parse_kick_message is given; for data
            // of another type this stays empty, and the error branch looks into the object itself.
            if (auto d = j->find("data"); d != j->end() && d->is_string()) data = d->get<std::string>();
        }
        if (event == "pusher:ping") {
            if (auto w = ws.write_text(R"({"data":{},"event":"pusher:pong"})"); !w) return w;
        } else if (event == "pusher:error") {
            const auto d = j->find("data");
            if (d != j->end() && d->is_object() && d->contains("message") && (*d)["message"].is_string())
                return kelvra::fail((*d)["message"].get<std::string>());
            return kelvra::fail("Kick chat error");
        } else if (event == "App\\Events\\ChatMessageEvent") {
            if (auto incoming = parse_kick_message(data)) ctx.push(model::Platform::Kick, std::move(*incoming));
        } else if (event == "pusher:connection_established") {
            // Subscribing waits for this event, because the server must first confirm the
            // connection. It uses the room id, not the channel id.
            auto w = ws.write_text(fmt::format(R"({{"data":{{"auth":"","channel":"chatrooms.{}.v2"}},"event":"pusher:subscribe"}})", room));
            if (!w) return w;
        } else if (event == "pusher_internal:subscription_succeeded") {
            // Set on the confirmed subscription, so an open socket alone does not count as
            // connected.
            ctx.set_status(model::status::Connected{});
        }
    }
}

}  // namespace kelvra_4::sources

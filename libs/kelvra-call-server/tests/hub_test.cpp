// The hub's rules driven directly through sessions (no sockets), where a test needs to control exactly
// which messages were handled: replaced connections, size bounds, queue bounds, admission caps, logs.

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "kelvra/call_signal/hub.hpp"
#include "kelvra/call_signal/websocket.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/testing/env.hpp"

namespace kelvra_call_signal {
namespace {

// One simulated connection: its session, and how often its outbox asked for the connection to be
// ended.
struct Peer {
    Session session;
    int aborted = 0;
};

// Drives the hub without sockets or threads. A test calls say() to have a message handled at once,
// then drain() to read what each peer was sent.
class HubTest : public ::testing::Test {
protected:
    std::shared_ptr<Hub> hub = std::make_shared<Hub>();

    // Peers are held by unique_ptr so that their addresses stay fixed while the vector grows; the
    // returned reference and the abort hook both depend on that.
    Peer& connect() {
        auto& p = peers_.emplace_back(std::make_unique<Peer>());
        Peer* raw = p.get();
        auto out = std::make_shared<Outbox>(hub->limits().queue_messages, hub->limits().queue_bytes,
                                            Outbox::Hooks{.wake = {}, .abort = [raw] { ++raw->aborted; }});
        auto s = hub->open(out);
        // A function that returns a value cannot use ASSERT, so a refused open is recorded and the
        // peer keeps its default session.
        EXPECT_TRUE(s.has_value());
        if (s) raw->session = std::move(*s);
        return *raw;
    }
    void say(Peer& p, std::string_view text) { hub->handle(p.session, text); }
    // Everything queued for the peer since the last call, as written.
    static std::vector<std::string> drain(Peer& p) {
        std::vector<std::string> out;
        for (;;) {
            auto next = p.session.out->take();
            // No message means that the queue is empty or closed, and both end the loop. Calling
            // this also discards old messages, which makes a later check for silence meaningful.
            if (!next.message) return out;
            out.push_back(next.message->serialize());
        }
    }
    using Texts = std::vector<std::string>;

private:
    std::vector<std::unique_ptr<Peer>> peers_;
};

// Joining again with this same text and secret is how the tests replace a host.
constexpr const char* kJoinR = R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":"t0"},{"slot":1,"token":"t1"}],"ice_servers":[]})";
const std::string kHostReady = R"({"type":"host-ready"})";

TEST_F(HubTest, ReplacedHostAndReplacedGuestChangeNothing) {
    Peer& a = connect();
    say(a, kJoinR);
    Peer& g = connect();
    say(g, R"({"type":"guest-join","room":"r","slot":0,"token":"t0","name":"G"})");
    Peer& b = connect();
    // Same room and same secret, so this connection takes the room over from a.
    say(b, kJoinR);
    drain(a);
    drain(g);
    // The new host is told about the guest already present, after its own ready message.
    EXPECT_EQ(drain(b), (Texts{kHostReady, R"({"type":"guest-joined","slot":0,"name":"G"})"}));

    // The old host still has its role, but the room is no longer its own.
    say(a, R"({"type":"signal","slot":0,"payload":1})");
    say(a, R"({"type":"chat","slot":0,"text":"hi"})");
    say(a, R"({"type":"kick","slot":0,"reject":true})");
    EXPECT_EQ(drain(a), Texts{});
    EXPECT_EQ(drain(g), Texts{});
    // The kick above came from the replaced host, so the guest must still hold its slot.
    EXPECT_EQ(hub->room("r")->guests.count(0), 1u);
    hub->close(a.session);
    EXPECT_EQ(drain(g), Texts{});
    // Closing the old host must not clear the host entry, which now belongs to b.
    EXPECT_TRUE(hub->room("r")->host.has_value());

    // A guest replaced on its slot: its late signal and chat reach nobody, its end tells nobody.
    Peer& g2 = connect();
    say(g2, R"({"type":"guest-join","room":"r","slot":0,"token":"t0","name":"G2"})");
    EXPECT_EQ(drain(g), Texts{R"({"type":"kicked"})"});
    // Drops the news of G2's arrival, so that anything b receives next could only come from the
    // replaced guest.
    drain(b);
    say(g, R"({"type":"signal","slot":0,"payload":"late"})");
    say(g, R"({"type":"chat","slot":0,"text":"late"})");
    hub->close(g.session);
    EXPECT_EQ(drain(b), Texts{});
    // The message says slot 3 but arrives as slot 0: the hub uses the slot the guest joined on,
    // not the one it claims.
    say(g2, R"({"type":"chat","slot":3,"text":"mine"})");
    EXPECT_EQ(drain(b), Texts{R"({"type":"chat","slot":0,"text":"mine"})"});

    // The replaced host's role stays bound to the room id even when the room is made anew.
    hub->close(g2.session);
    hub->close(b.session);
    // With guest and host both gone the room is removed, so the next join makes a new one under
    // the same id.
    EXPECT_EQ(hub->room_count(), 0u);
    Peer& c = connect();
    say(c, kJoinR);
    Peer& g3 = connect();
    say(g3, R"({"type":"guest-join","room":"r","slot":1,"token":"t1","name":""})");
    drain(c);
    drain(g3);
    // Slot 1 is occupied now, so a hub that compared only the room id would remove g3 or pass the
    // signal on to it.
    say(a, R"({"type":"kick","slot":1,"reject":false})");
    say(a, R"({"type":"signal","slot":1,"payload":null})");
    EXPECT_EQ(drain(g3), Texts{});
    EXPECT_EQ(hub->room("r")->guests.count(1), 1u);
}

// Checks each size limit at its edge: 128 for a room id, 256 for a secret or token, 16 servers
// with 8 URLs each, and 1024 for a URL or username.
TEST_F(HubTest, SizeBoundsAnswerBadMessage) {
    const std::string bad = R"({"type":"error","code":"bad-message"})";
    auto host_join = [](std::string room, std::string secret, std::string token, std::string ice) {
        return R"({"type":"host-join","room":")" + room + R"(","secret":")" + secret +
               R"(","slots":[{"slot":0,"token":")" + token + R"("}],"ice_servers":)" + ice + "}";
    };
    // Builds a server list of the given shape, so that a case can go over one bound and leave the
    // others alone.
    auto ice = [](int servers, int urls, size_t url_len, size_t user_len) {
        std::string s = "[";
        for (int i = 0; i < servers; ++i) {
            if (i) s += ",";
            s += R"({"urls":[)";
            for (int u = 0; u < urls; ++u) s += (u ? "," : "") + ("\"" + std::string(url_len, 'u') + "\"");
            s += R"(],"username":")" + std::string(user_len, 'n') + "\"}";
        }
        return s + "]";
    };
    struct Case {
        std::string text;
        bool accepted;
    };
    const std::string r128(128, 'r'), s256(256, 's');
    // The first case sits on all the host-join bounds at once, with 16 x 8 x 1024 bytes of URLs
    // alone. Each later case exceeds a single bound by one. The two guest joins expect bad-message
    // although no such room exists.
    const Case cases[] = {
        {host_join(r128, s256, s256, ice(16, 8, 1024, 1024)), true},
        {host_join(r128 + "r", "s", "t", "[]"), false},
        {host_join("r", s256 + "s", "t", "[]"), false},
        {host_join("r", "s", s256 + "t", "[]"), false},
        {host_join("r", "s", "t", ice(17, 1, 4, 4)), false},
        {host_join("r", "s", "t", ice(1, 9, 4, 4)), false},
        {host_join("r", "s", "t", ice(1, 1, 1025, 4)), false},
        {host_join("r", "s", "t", ice(1, 1, 4, 1025)), false},
        {R"({"type":"guest-join","room":")" + r128 + R"(r","slot":0,"token":"t","name":""})", false},
        {R"({"type":"guest-join","room":"r","slot":0,"token":")" + s256 + R"(t","name":""})", false},
    };
    for (const auto& c : cases) {
        Peer& p = connect();
        say(p, c.text);
        auto got = drain(p);
        // Exactly one answer is required before got[0] is read.
        ASSERT_EQ(got.size(), 1u) << c.text.substr(0, 80);
        if (c.accepted) {
            EXPECT_EQ(got[0], kHostReady);
        } else {
            EXPECT_EQ(got[0], bad) << c.text.substr(0, 80);
        }
        // Closing the accepted host removes its room, which keeps the cases independent and lets
        // the final count be zero.
        hub->close(p.session);
    }
    EXPECT_EQ(hub->room_count(), 0u);
}

TEST_F(HubTest, EmptySecretTakesNoRoom) {
    Peer& p = connect();
    say(p, R"({"type":"host-join","room":"open","secret":"","slots":[],"ice_servers":[]})");
    EXPECT_EQ(drain(p), Texts{R"({"type":"error","code":"room-taken"})"});
    EXPECT_EQ(hub->room_count(), 0u);
    // The refusal leaves nothing behind: no room was made, and the session has no role.
    EXPECT_EQ(p.session.role.kind, RoleKind::None);
}

TEST(Outbox, BoundsEndTheConnectionOnce) {
    int aborted = 0;
    // The byte bound is 1 MiB here, so only the limit of three messages can trip.
    Outbox by_count(3, 1 << 20, {.wake = {}, .abort = [&] { ++aborted; }});
    for (int i = 0; i < 3; ++i) by_count.send(ServerMessage{ServerMessage::HostOnline{}});
    EXPECT_EQ(aborted, 0);
    by_count.send(ServerMessage{ServerMessage::HostOnline{}});
    // The fourth message overflowed the queue; this fifth one must not call abort again.
    by_count.send(ServerMessage{ServerMessage::HostOnline{}});
    EXPECT_EQ(aborted, 1);
    EXPECT_TRUE(by_count.overflowed());
    // The outbox reports closed although three messages had been queued before the overflow.
    EXPECT_TRUE(by_count.take().closed);

    aborted = 0;
    // Now only the byte bound matters. One message of 600 fits within 1000, but two waiting
    // together make 1200.
    Outbox by_bytes(100, 1000, {.wake = {}, .abort = [&] { ++aborted; }});
    by_bytes.send(ServerMessage{ServerMessage::Signal{0, nullptr}}, 600);
    EXPECT_FALSE(by_bytes.take().closed);  // taken: the queue is empty again
    by_bytes.send(ServerMessage{ServerMessage::Signal{0, nullptr}}, 600);
    EXPECT_EQ(aborted, 0);
    by_bytes.send(ServerMessage{ServerMessage::Signal{0, nullptr}}, 600);
    EXPECT_EQ(aborted, 1);
}

// The wake hook fires only when a take() has found the queue empty, and once per such wait.
TEST(Outbox, WakesAWaitingWriterOnce) {
    int woken = 0;
    Outbox box(10, 1 << 20, {.wake = [&] { ++woken; }, .abort = {}});
    box.send(ServerMessage{ServerMessage::HostLeft{}});
    EXPECT_EQ(woken, 0);  // the writer was not waiting
    EXPECT_TRUE(box.take().message.has_value());
    EXPECT_FALSE(box.take().message.has_value());  // now it waits
    box.send(ServerMessage{ServerMessage::HostLeft{}});
    box.send(ServerMessage{ServerMessage::HostLeft{}});
    // The first send used up the wait, so the second adds its message without another wake.
    EXPECT_EQ(woken, 1);
    box.take();
    box.take();
    // The two takes above emptied the queue, and this third one puts the writer back to waiting.
    EXPECT_FALSE(box.take().message.has_value());
    box.close();
    // Closing has to wake a waiting writer as well, or it would never learn that the outbox has
    // ended.
    EXPECT_EQ(woken, 2);
    EXPECT_TRUE(box.take().closed);
    // A message sent after close changes nothing: take() goes on reporting closed.
    box.send(ServerMessage{ServerMessage::HostLeft{}});
    EXPECT_TRUE(box.take().closed);
}

// The caps are small enough to reach one at a time: first the one per address, then the one for
// the hub.
TEST(Admission, CapsPerHubAndPerAddress) {
    Limits limits;
    limits.max_connections = 5;
    limits.max_per_address = 2;
    auto hub = std::make_shared<Hub>(limits);
    std::vector<Admission> held;
    for (int i = 0; i < 2; ++i) held.push_back(*hub->admit("203.0.113.7"));
    // Refused by the address cap alone, as the hub holds only two of its five places.
    EXPECT_FALSE(hub->admit("203.0.113.7"));
    held.push_back(*hub->admit("2001:db8::1"));
    // Loopback (empty key) only counts against the hub's cap.
    held.push_back(*hub->admit(""));
    held.push_back(*hub->admit(""));
    // 2 + 1 + 2 admissions fill the hub's five places, so neither an empty key nor a new address
    // gets in.
    EXPECT_FALSE(hub->admit(""));
    EXPECT_FALSE(hub->admit("198.51.100.1"));
    EXPECT_EQ(hub->connection_count(), 5u);
    held.erase(held.begin());
    EXPECT_EQ(hub->connection_count(), 4u);
    EXPECT_TRUE(hub->admit("203.0.113.7"));  // released again at once
    // The admission made in the line above was a temporary and has already been released, so the
    // count is back at four.
    EXPECT_EQ(hub->connection_count(), 4u);
}

TEST(Admission, SourceKeys) {
    namespace ip = boost::asio::ip;
    EXPECT_EQ(source_key(ip::make_address("127.0.0.1")), "");
    EXPECT_EQ(source_key(ip::make_address("127.8.9.10")), "");
    EXPECT_EQ(source_key(ip::make_address("::1")), "");
    EXPECT_EQ(source_key(ip::make_address("::ffff:127.0.0.1")), "");
    EXPECT_EQ(source_key(ip::make_address("::ffff:192.0.2.4")), "192.0.2.4");
    EXPECT_EQ(source_key(ip::make_address("192.0.2.4")), "192.0.2.4");
    EXPECT_EQ(source_key(ip::make_address("2001:db8::5")), "2001:db8::5");
}

TEST_F(HubTest, ShutdownEndsOpenConnectionsAndRefusesNewOnes) {
    Peer& a = connect();
    Peer& b = connect();
    hub->shutdown();
    EXPECT_EQ(a.aborted, 1);
    EXPECT_EQ(b.aborted, 1);
    EXPECT_TRUE(hub->is_shut_down());
    // The hub is already shut down and must refuse, so the tiny bounds and empty hooks are never
    // put to use.
    auto late = hub->open(std::make_shared<Outbox>(1, 1, Outbox::Hooks{}));
    EXPECT_FALSE(late.has_value());
}

// Each sensitive field carries its own marker word, so a leak shows which field reached the log.
TEST_F(HubTest, LogsCarryNoSecretsNamesRoomsOrChat) {
    auto path = kelvra::testing::test_home() / "signal.log";
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Trace lets through the most detailed messages, so the search covers those as well.
    kelvra::log::init(kelvra::log::parse_filter("trace"), kelvra::log::Style::Never, f);

    Peer& h = connect();
    say(h, R"({"type":"host-join","room":"ROOMID","secret":"SECRETX","slots":[{"slot":0,"token":"TOKENX"}],"ice_servers":[{"urls":["turn:x"],"username":"USERX","credential":"CREDX"}]})");
    Peer& g = connect();
    say(g, R"({"type":"guest-join","room":"ROOMID","slot":0,"token":"TOKENX","name":"NAMEX"})");
    say(g, R"({"type":"chat","slot":0,"text":"CHATX"})");
    say(g, R"({"type":"signal","slot":0,"payload":"SDPX"})");
    // Covers a second join with a wrong token. The search for TOKENX would find BADTOKENX too, as
    // it contains that word.
    say(g, R"({"type":"guest-join","room":"ROOMID","slot":0,"token":"BADTOKENX","name":"NAMEX"})");
    hub->close(g.session);
    hub->close(h.session);
    hub->shutdown();
    kelvra::log::get("kelvra_call_signal")->flush();
    // The logger is pointed away from f before f is closed, so that nothing later writes to a
    // closed file.
    kelvra::log::init_from_env();
    std::fclose(f);

    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    const std::string log = all.str();
    // These two lines must be present; otherwise an empty log would pass all the absence checks
    // below.
    EXPECT_NE(log.find("joined as host"), std::string::npos) << log;
    EXPECT_NE(log.find("joined as guest"), std::string::npos) << log;
    for (const char* word : {"ROOMID", "SECRETX", "TOKENX", "USERX", "CREDX", "NAMEX", "CHATX", "SDPX"}) {
        EXPECT_EQ(log.find(word), std::string::npos) << word;
    }
}

}  // namespace
}  // namespace kelvra_call_signal

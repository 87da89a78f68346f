// Rooms and connections over real WebSockets: a hub behind an accept loop on 127.0.0.1 and named clients
// whose every received text is compared byte for byte.

#include <gtest/gtest.h>

#include "scenario.hpp"

namespace kelvra_call_signal::testing {
namespace {

// The host sends this list and guests must get it back byte for byte inside guest-ready, so
// spacing and key order matter here. Signal payloads differ: their expected copies have sorted
// keys.
const std::string kIce =
    R"([{"urls":["stun:stun.example:19302"]},{"urls":["turn:turn.example"],"username":"u","credential":"c"}])";
// Slot 9 is listed with a token, yet a guest-join on slot 9 with t9 is expected to get bad-link,
// while slots 0 and 1 work. The host still gets host-ready, so one unusable slot does not spoil
// the whole join.
const std::string kHostJoin =
    R"({"type":"host-join","room":"r1","secret":"s1","slots":[{"slot":0,"token":"t0"},{"slot":1,"token":"t1"},{"slot":9,"token":"t9"}],"ice_servers":)" +
    kIce + "}";
// SilentPeerIsPingedThenClosed also rebuilds the raw frame of this text with a one-byte length,
// which works only while the text stays under 126 bytes; it has 21.
const std::string kHostReady = R"({"type":"host-ready"})";
const std::string kHostOnline = R"({"type":"host-online"})";
const std::string kHostLeft = R"({"type":"host-left"})";
const std::string kKicked = R"({"type":"kicked"})";
const std::string kRejected = R"({"type":"rejected"})";
std::string error(std::string_view code) { return R"({"type":"error","code":")" + std::string(code) + R"("})"; }
std::string guest_join(std::string_view room, int slot, std::string_view token, std::string_view name) {
    return R"({"type":"guest-join","room":")" + std::string(room) + R"(","slot":)" + std::to_string(slot) +
           R"(,"token":")" + std::string(token) + R"(","name":")" + std::string(name) + R"("})";
}
// `ice` is the JSON text of an array and goes in unquoted; for a host that sent no servers, pass
// "[]".
std::string guest_ready(const std::string& ice, bool host_online) {
    return R"({"type":"guest-ready","ice_servers":)" + ice + R"(,"host_online":)" + (host_online ? "true" : "false") +
           "}";
}
std::string guest_joined(int slot, std::string_view name) {
    return R"({"type":"guest-joined","slot":)" + std::to_string(slot) + R"(,"name":")" + std::string(name) + R"("})";
}

// One script walks a room from its first join to its removal, and each block builds on the
// members, tokens and open sockets left by the one before. Moving or dropping a step shifts what
// later expect() steps read, since each compares the client's next message. The client `x` never
// joins, so it keeps getting answers to the end only because the default join deadline outlasts
// the script.
TEST(Rooms, JoinRelayErrorsReplacementAndReturn) {
    TestServer server;
    // Declared after the server and holding a reference to it. Locals are destroyed in reverse
    // order, so the clients go away while the server still exists.
    Scenario s(server);
    s.play({
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),

        // A guest joins: its name loses control characters, nothing else.
        connect("g0"),
        send("g0", guest_join("r1", 0, "t0", R"(\u0007 Ann\n)")),
        expect("g0", guest_ready(kIce, true)),
        expect("host", guest_joined(0, " Ann")),

        // A guest's signal and chat reach the host under the guest's own slot.
        send("g0", R"({"type":"signal","slot":5,"payload":{ "sdp" : "v=0\r\n", "kind":"offer", "n":[ 1.50 , -0 ] }})"),
        expect("host", R"({"type":"signal","slot":0,"payload":{"kind":"offer","n":[1.50,-0],"sdp":"v=0\r\n"}})"),
        send("g0", R"({"type":"chat","slot":7,"text":"\t hi\r\n there \u0001 "})"),
        expect("host", R"({"type":"chat","slot":0,"text":"hi\n there"})"),
        send("host", R"({"type":"signal","slot":0,"payload":[1,"x",{"b":2,"a":1}]})"),
        expect("g0", R"({"type":"signal","slot":0,"payload":[1,"x",{"a":1,"b":2}]})"),
        send("host", R"({"type":"chat","slot":0,"text":"hello"})"),
        expect("g0", R"({"type":"chat","slot":0,"text":"hello"})"),
        // Aimed at an empty slot, or cleaned to nothing: dropped.
        send("host", R"({"type":"signal","slot":1,"payload":{}})"),
        send("host", R"({"type":"chat","slot":1,"text":"anyone?"})"),
        send("host", R"({"type":"kick","slot":3})"),
        send("g0", R"({"type":"chat","slot":0,"text":" \t\r "})"),
        quiet(),

        // Every error is answered and leaves the socket open.
        connect("x"),
        send("x", "not json"),
        expect("x", error("bad-message")),
        send("x", R"({"type":"signal","slot":0,"payload":1})"),
        expect("x", error("not-allowed")),
        send("x", R"({"type":"chat","slot":0,"text":"hi"})"),
        expect("x", error("not-allowed")),
        send("x", R"({"type":"kick","slot":0})"),
        expect("x", error("not-allowed")),
        send("x", guest_join("nope", 0, "t0", "X")),
        expect("x", error("no-room")),
        send("x", guest_join("r1", 1, "wrong", "X")),
        expect("x", error("bad-link")),
        send("x", guest_join("r1", 9, "t9", "X")),
        expect("x", error("bad-link")),
        send("x", R"({"type":"host-join","room":"r1","secret":"other","slots":[],"ice_servers":[]})"),
        expect("x", error("room-taken")),
        send("g0", guest_join("r1", 0, "t0", "again")),
        expect("g0", error("not-allowed")),
        send("g0", R"({"type":"kick","slot":0})"),
        expect("g0", error("not-allowed")),
        send("g0", kHostJoin),
        expect("g0", error("not-allowed")),
        send("host", R"({"type":"host-join","room":"r2","secret":"s1","slots":[],"ice_servers":[]})"),
        expect("host", error("not-allowed")),
        send("host", guest_join("r1", 1, "t1", "H")),
        expect("host", error("not-allowed")),
        quiet(),

        // The same link opened again replaces the guest: kicked and closed, and no guest-left.
        connect("g0b"),
        send("g0b", guest_join("r1", 0, "t0", "Ann2")),
        expect("g0", kKicked),
        closed("g0"),
        expect("g0b", guest_ready(kIce, true)),
        expect("host", guest_joined(0, "Ann2")),
        connect("g1"),
        send("g1", guest_join("r1", 1, "t1", "Bo")),
        expect("g1", guest_ready(kIce, true)),
        expect("host", guest_joined(1, "Bo")),
        quiet(),

        // The host leaves; the room stays for its guests, and the host takes it back with its secret.
        leave("host"),
        expect("g0b", kHostLeft),
        expect("g1", kHostLeft),
        rooms(1),
        connect("host2"),
        send("host2", R"({"type":"host-join","room":"r1","secret":"s1","slots":[{"slot":0,"token":"n0"},{"slot":1,"token":"n1"}],"ice_servers":[]})"),
        expect("host2", kHostReady),
        expect("host2", guest_joined(0, "Ann2")),
        expect("host2", guest_joined(1, "Bo")),
        expect("g0b", kHostOnline),
        expect("g1", kHostOnline),

        // Kicks: rejected or kicked, the socket closed, no guest-left for the host.
        send("host2", R"({"type":"kick","slot":1,"reject":true})"),
        expect("g1", kRejected),
        closed("g1"),
        send("host2", R"({"type":"kick","slot":0})"),
        expect("g0b", kKicked),
        closed("g0b"),
        quiet(),

        // The last one out removes the room.
        leave("host2"),
        rooms(0),
        send("x", guest_join("r1", 0, "n0", "X")),
        expect("x", error("no-room")),
    });
}

// A room lives as long as it has any member, host or guest. Once the last guest is gone its tokens
// go too, so the link that worked at the start now gets no-room rather than bad-link.
TEST(Rooms, GuestsKeepARoomWithoutHost) {
    TestServer server;
    Scenario s(server);
    // rooms(1) holds both before and after the hub has handled g1's leaving, so it only shows that
    // the room was not removed. It is rooms(0) that really waits, for both departures.
    s.play({
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),
        connect("g0"),
        send("g0", guest_join("r1", 0, "t0", "A")),
        expect("g0", guest_ready(kIce, true)),
        expect("host", guest_joined(0, "A")),
        leave("host"),
        expect("g0", kHostLeft),
        // A guest joining now learns that no host is there, and gets the last ICE list.
        connect("g1"),
        send("g1", guest_join("r1", 1, "t1", "B")),
        expect("g1", guest_ready(kIce, false)),
        // Signals and chat without a host go nowhere.
        send("g1", R"({"type":"signal","slot":1,"payload":"offer?"})"),
        send("g1", R"({"type":"chat","slot":1,"text":"hello?"})"),
        quiet(),
        leave("g1"),
        rooms(1),
        leave("g0"),
        rooms(0),
        connect("x"),
        send("x", guest_join("r1", 0, "t0", "A")),
        expect("x", error("no-room")),
    });
}

// A second host-join from the room's own host renews its links: old tokens stop working, new ones work,
// present guests stay, and nobody is told anything else.
TEST(Mends, RefreshedHostJoinRenewsTheLinks) {
    // Differs from kIce, so the guest-ready that `x` receives shows that the second host-join
    // replaced the stored list as well as the tokens.
    const std::string ice2 = R"([{"urls":["stun:other:3478"]}])";
    TestServer server;
    Scenario s(server);
    // `x` tries t1 and then u1 on the same connection, which works because a refused join leaves
    // it without a role. At the end t0 no longer opens slot 0 although g0, who came in with it, is
    // still there: tokens are checked on joining, not held against present guests.
    s.play({
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),
        connect("g0"),
        send("g0", guest_join("r1", 0, "t0", "A")),
        expect("g0", guest_ready(kIce, true)),
        expect("host", guest_joined(0, "A")),

        send("host", R"({"type":"host-join","room":"r1","secret":"s1","slots":[{"slot":0,"token":"u0"},{"slot":1,"token":"u1"}],"ice_servers":)" + ice2 + "}"),
        expect("host", kHostReady),
        quiet(),

        connect("x"),
        send("x", guest_join("r1", 1, "t1", "old")),
        expect("x", error("bad-link")),
        send("x", guest_join("r1", 1, "u1", "new")),
        expect("x", guest_ready(ice2, true)),
        expect("host", guest_joined(1, "new")),
        send("host", R"({"type":"chat","slot":0,"text":"still here?"})"),
        expect("g0", R"({"type":"chat","slot":0,"text":"still here?"})"),

        // Other second joins stay refused: a wrong secret, another room.
        send("host", R"({"type":"host-join","room":"r1","secret":"nope","slots":[],"ice_servers":[]})"),
        expect("host", error("not-allowed")),
        send("host", R"({"type":"host-join","room":"r9","secret":"s1","slots":[],"ice_servers":[]})"),
        expect("host", error("not-allowed")),
        connect("y"),
        send("y", guest_join("r1", 0, "t0", "old link")),
        expect("y", error("bad-link")),
    });
}

// A host-join with the right secret from another connection takes the room over even while the old
// host is connected. The new host is told of each guest present, and the guest hears host-online
// with no host-left before it.
TEST(Mends, ReplacedHostAndGuestActOnNothing) {
    TestServer server;
    Scenario s(server);
    // The replaced host's messages are dropped without an answer, unlike those of a client without
    // a role, which get not-allowed. Its leaving is silent too: the quiet() after leave("a") would
    // catch a host-left sent to `g`. Later, `g` sends its late signal only after g2's guest-ready
    // has been read, so the hub has certainly made the replacement by then.
    s.play({
        connect("a"),
        send("a", kHostJoin),
        expect("a", kHostReady),
        connect("g"),
        send("g", guest_join("r1", 0, "t0", "G")),
        expect("g", guest_ready(kIce, true)),
        expect("a", guest_joined(0, "G")),
        connect("b"),
        send("b", kHostJoin),
        expect("b", kHostReady),
        expect("b", guest_joined(0, "G")),
        expect("g", kHostOnline),
        // The replaced host keeps its socket and role but no longer reaches anybody.
        send("a", R"({"type":"kick","slot":0,"reject":true})"),
        send("a", R"({"type":"signal","slot":0,"payload":"stale offer"})"),
        send("a", R"({"type":"chat","slot":0,"text":"stale"})"),
        quiet(),
        leave("a"),
        quiet(),
        send("b", R"({"type":"chat","slot":0,"text":"hi"})"),
        expect("g", R"({"type":"chat","slot":0,"text":"hi"})"),

        // A replaced guest's late signal reaches nobody.
        connect("g2"),
        send("g2", guest_join("r1", 0, "t0", "G2")),
        expect("g2", guest_ready(kIce, true)),
        expect("b", guest_joined(0, "G2")),
        send("g", R"({"type":"signal","slot":0,"payload":"late"})"),
        expect("g", kKicked),
        closed("g"),
        quiet(),
    });
}

// The room-taken answer here does not mean that a room exists. rooms(0) and the no-room answer to
// `g` show that the refused join stored neither a room nor its token t0.
TEST(Mends, EmptySecretIsRefusedBeforeAnyRoomExists) {
    TestServer server;
    Scenario s(server);
    s.play({
        connect("x"),
        send("x", R"({"type":"host-join","room":"r1","secret":"","slots":[{"slot":0,"token":"t0"}],"ice_servers":[]})"),
        expect("x", error("room-taken")),
        rooms(0),
        connect("g"),
        send("g", guest_join("r1", 0, "t0", "G")),
        expect("g", error("no-room")),
        // The refused connection stays without a role and may try again.
        send("x", kHostJoin),
        expect("x", kHostReady),
    });
}

// The stalled guest must be cut off without harm to the host that floods it or to the other guest
// in the room.
TEST(Mends, GuestThatNeverReadsIsDroppedPastItsQueueBound) {
    Limits limits;
    // The byte bound is the one that bites. Each big signal is 100,039 bytes, so two make 200,078
    // and three make 300,117, past the 262,144 allowed, long before 16 messages are waiting.
    limits.queue_messages = 16;
    limits.queue_bytes = 256 * 1024;
    TestServer server(limits);
    Scenario s(server);
    // Kept below the 262,144-byte limit on a single message; a larger one would end the host's own
    // connection instead of filling the guest's queue. The 120 copies come to about 12 MB.
    const std::string big = R"({"type":"signal","slot":0,"payload":")" + std::string(100'000, 'x') + R"("})";
    // There is no expect("slow"), not even for its guest-ready: reading from that socket would
    // drain it and let the server's writes go on. A quiet() here would read from it as well.
    std::vector<Step> steps = {
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),
        connect_stalled("slow"),
        send("slow", guest_join("r1", 0, "t0", "S")),
        expect("host", guest_joined(0, "S")),
        connect("g1"),
        send("g1", guest_join("r1", 1, "t1", "F")),
        expect("g1", guest_ready(kIce, true)),
        expect("host", guest_joined(1, "F")),
    };
    // Far more than the socket buffers and the queue hold together.
    for (int i = 0; i < 120; ++i) steps.push_back(send("host", big));
    // Signals still arriving for slot 0 after the drop go to an empty slot and are ignored, so
    // guest-left is the host's next message. forget("slow") has to come before the end, because
    // play() closes with a quiet() that probes each client still open.
    for (auto& step : std::vector<Step>{
             expect("host", R"({"type":"guest-left","slot":0})"),
             forget("slow"),
             send("host", R"({"type":"chat","slot":1,"text":"you are fine"})"),
             expect("g1", R"({"type":"chat","slot":1,"text":"you are fine"})"),
             send("g1", R"({"type":"chat","slot":1,"text":"yes"})"),
             expect("host", R"({"type":"chat","slot":1,"text":"yes"})"),
         }) {
        steps.push_back(step);
    }
    s.play(steps);
}

TEST(Mends, UnjoinedSocketClosesAtTheJoinDeadline) {
    Limits limits;
    // Short, so that the test need not wait long, but it binds all three clients: host and guest
    // must each finish joining within 300 ms of connecting or they would be closed as well.
    limits.join_deadline = std::chrono::milliseconds(300);
    TestServer server(limits);
    Scenario s(server);
    // closed("idle") waits for the deadline to pass. Host and guest connected earlier than `idle`,
    // so by then they are past the same age, and the final quiet() shows that they still answer.
    s.play({
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),
        connect("guest"),
        send("guest", guest_join("r1", 0, "t0", "G")),
        expect("guest", guest_ready(kIce, true)),
        expect("host", guest_joined(0, "G")),
        connect("idle"),
        // Refused joins do not count as joining.
        send("idle", guest_join("r1", 1, "bad", "I")),
        expect("idle", error("bad-link")),
        closed("idle"),
        // Joined connections, older than the deadline by now, stay.
        quiet(),
    });
}

TEST(Connections, SilentPeerIsPingedThenClosed) {
    Limits limits;
    limits.idle_timeout = std::chrono::milliseconds(300);
    TestServer server(limits);
    // A bare client instead of a Scenario, because the test needs raw_until_closed(): reading
    // through the WebSocket layer would answer the ping and keep the connection alive.
    Client c(server);
    ASSERT_TRUE(c.ok()) << c.failure();
    ASSERT_TRUE(c.send(kHostJoin));
    std::string bytes;
    ASSERT_TRUE(c.raw_until_closed(bytes));
    // The answer to the join, then a ping (FIN and opcode 9), never answered; then the end.
    const std::string ready = "\x81" + std::string(1, static_cast<char>(kHostReady.size())) + kHostReady;
    // The join's answer is a 2-byte header and 21 bytes of text, 23 in all; the further 2 bytes
    // are the least a ping frame takes, which makes the read at index 23 valid.
    ASSERT_GE(bytes.size(), ready.size() + 2);
    EXPECT_EQ(bytes.substr(0, ready.size()), ready);
    // The cast matters where char is signed: there the byte 0x89 would turn negative and never
    // equal 0x89u.
    EXPECT_EQ(static_cast<unsigned char>(bytes[ready.size()]), 0x89u);
    // The client object is still alive here, so the room can only have gone because the server
    // ended the connection itself.
    EXPECT_TRUE(server.wait_rooms(0));
}

TEST(Connections, OversizedMessageEndsOnlyItsOwnConnection) {
    TestServer server;
    Scenario s(server);
    // `total` is the size of the whole message, not of the chat text. The frame around the text
    // takes 32 + 2 bytes, so 262,144 gives 262,110 letters. A total below 34 would wrap the
    // unsigned subtraction.
    auto chat_of_size = [](size_t total) {
        std::string head = R"({"type":"chat","slot":0,"text":")";
        std::string tail = R"("})";
        return head + std::string(total - head.size() - tail.size(), 'z') + tail;
    };
    // `other` never joined, so not-allowed is the proper answer to its chat and proves that the
    // message was read and parsed in full. The host hears of g's end as an ordinary guest-left.
    s.play({
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),
        connect("g"),
        send("g", guest_join("r1", 0, "t0", "G")),
        expect("g", guest_ready(kIce, true)),
        expect("host", guest_joined(0, "G")),
        connect("other"),
        // At the limit: read and answered.
        send("other", chat_of_size(262'144)),
        expect("other", error("not-allowed")),
        // One byte more: the connection ends without an answer.
        send("g", chat_of_size(262'145)),
        closed("g"),
        expect("host", R"({"type":"guest-left","slot":0})"),
        quiet(),
    });
}

TEST(Connections, BinaryMessagesAreIgnored) {
    TestServer server;
    Client c(server);
    ASSERT_TRUE(c.ok()) << c.failure();
    EXPECT_EQ(c.status(), 101u);
    // The bytes are a valid signal, which as a text message from a client without a role would be
    // answered not-allowed. Messages are handled in order, so when the probe's bad-message is the
    // first thing read, the binary one had no answer.
    ASSERT_TRUE(c.send_binary(R"({"type":"signal","slot":0,"payload":1})"));
    ASSERT_TRUE(c.send(kProbe));
    Received r = c.read();
    EXPECT_EQ(r.kind, Received::Kind::Text);
    EXPECT_EQ(r.text, kBadMessage);
}

TEST(Connections, ShutdownEndsEveryConnectionAndLaterOnesAtOnce) {
    TestServer server;
    Scenario s(server);
    std::vector<Step> steps;
    std::vector<std::string> names;
    // 20 rooms of one host and 4 guests give the 100 connections checked below. Each host-join
    // lists exactly four slots, so raising kGuests means adding slots there too.
    constexpr int kRooms = 20, kGuests = 4;
    for (int r = 0; r < kRooms; ++r) {
        const std::string room = "room" + std::to_string(r);
        const std::string host = "h" + std::to_string(r);
        steps.push_back(connect(host));
        steps.push_back(send(host, R"({"type":"host-join","room":")" + room +
                                       R"(","secret":"s","slots":[{"slot":0,"token":"a"},{"slot":1,"token":"b"},{"slot":2,"token":"c"},{"slot":3,"token":"d"}],"ice_servers":[]})"));
        steps.push_back(expect(host, kHostReady));
        names.push_back(host);
        for (int g = 0; g < kGuests; ++g) {
            const std::string guest = host + "g" + std::to_string(g);
            steps.push_back(connect(guest));
            // Guest g uses the token listed for slot g: 0 gives "a", 3 gives "d".
            steps.push_back(send(guest, guest_join(room, g, std::string(1, static_cast<char>('a' + g)), "n")));
            steps.push_back(expect(guest, guest_ready("[]", true)));
            // Reading every guest-joined now leaves the hosts nothing unread but clean-up notices
            // at shutdown, the only texts the loop below accepts.
            steps.push_back(expect(host, guest_joined(g, "n")));
            names.push_back(guest);
        }
    }
    // Must stop the test on failure: client() looks names up with at(), which throws for a client
    // that was never connected.
    ASSERT_TRUE(s.play(steps));
    ASSERT_EQ(names.size(), 100u);
    EXPECT_EQ(server.hub()->room_count(), static_cast<size_t>(kRooms));

    server.hub()->shutdown();
    for (const auto& name : names) {
        // Clean-up tells the other side of a room that ends first; then the connection ends.
        const bool host = name.find('g') == std::string::npos;
        Received r = s.client(name).read();
        // The hub may end a room's connections in any order, so a host can see several guest-left
        // messages or none, and a guest a host-left or none. Any other text stops the loop and
        // then fails the check for Closed.
        while (r.kind == Received::Kind::Text &&
               (host ? r.text.starts_with(R"({"type":"guest-left","slot":)") : r.text == kHostLeft)) {
            r = s.client(name).read();
        }
        EXPECT_EQ(r.kind, Received::Kind::Closed) << name << " got " << r.text;
    }
    EXPECT_TRUE(server.wait_rooms(0));
    EXPECT_TRUE(server.wait_connections(0));

    Client late(server);
    ASSERT_TRUE(late.ok()) << late.failure();
    // The result is ignored because the connection may end before or after the send. What counts
    // is that the upgrade still works, the read finds the connection ended, and no room appears.
    late.send(kHostJoin);
    EXPECT_EQ(late.read().kind, Received::Kind::Closed);
    EXPECT_EQ(server.hub()->room_count(), 0u);
}

TEST(Connections, FullHubAnswers503AtUpgrade) {
    Limits limits;
    limits.max_connections = 2;
    TestServer server(limits);
    Client a(server), b(server);
    ASSERT_TRUE(a.ok() && b.ok());
    Client c(server);
    EXPECT_FALSE(c.ok());
    // The refusal is a plain HTTP answer in place of the upgrade, so the client gets a status to
    // check but never a WebSocket.
    EXPECT_EQ(c.status(), 503u);
    // The refused one takes no place; a freed place can be taken again.
    a.close();
    // Needed before connecting `d`: the server handles a's close on its own threads, and until the
    // count drops `d` could still be refused. Exactly 1 also shows that `c` was not counted.
    ASSERT_TRUE(server.wait_connections(1));
    Client d(server);
    EXPECT_TRUE(d.ok()) << d.failure();
    EXPECT_EQ(d.status(), 101u);
}

TEST(Connections, HostAndGuestMeetOverTls) {
    TestServer server(Limits{}, /*tls=*/true);
    Scenario s(server);
    // The guest sits in slot 1 but sends its answer with slot 0, and the host must still see 1.
    // The payload keys come out sorted here as well, sdp before type.
    s.play({
        connect("host"),
        send("host", kHostJoin),
        expect("host", kHostReady),
        connect("g"),
        send("g", guest_join("r1", 1, "t1", "Tee")),
        expect("g", guest_ready(kIce, true)),
        expect("host", guest_joined(1, "Tee")),
        send("host", R"({"type":"signal","slot":1,"payload":{"type":"offer","sdp":"v=0"}})"),
        expect("g", R"({"type":"signal","slot":1,"payload":{"sdp":"v=0","type":"offer"}})"),
        send("g", R"({"type":"signal","slot":0,"payload":{"type":"answer","sdp":"v=0"}})"),
        expect("host", R"({"type":"signal","slot":1,"payload":{"sdp":"v=0","type":"answer"}})"),
        leave("g"),
        expect("host", R"({"type":"guest-left","slot":1})"),
    });
}

}  // namespace
}  // namespace kelvra_call_signal::testing

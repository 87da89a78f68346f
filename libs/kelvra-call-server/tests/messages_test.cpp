#include <gtest/gtest.h>

#include "kelvra/call_signal/messages.hpp"

namespace kelvra_call_signal {
namespace {

using CM = ClientMessage;
using SM = ServerMessage;

std::string nest(int levels, std::string_view inner = "1") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

// Each text either reads, and then writes back as `written` (the canonical form shows what was read),
// or is refused (written empty).
struct ReadCase {
    std::string text;
    std::string written;
};

TEST(ClientMessageRead, Rules) {
    const std::string kick1 = R"({"type":"kick","slot":1,"reject":false})";
    const std::string kick2 = R"({"type":"kick","slot":2,"reject":false})";
    const ReadCase cases[] = {
        // type anywhere, exactly once, exact spelling
        {R"({"slot":1,"type":"kick"})", kick1},
        {R"({"type":"kick","slot":1,"type":"kick"})", ""},
        {R"({"type":"Kick","slot":1})", ""},
        {R"({"type":"host_join","room":"r","secret":"s","slots":[],"ice_servers":[]})", ""},
        {R"({"type":" kick","slot":1})", ""},
        {R"({"type":"kick ","slot":1})", ""},
        {R"({"type":"hello"})", ""},
        {R"({"type":null,"slot":1})", ""},
        {R"({"type":["kick"],"slot":1})", ""},
        {R"({"slot":1})", ""},
        // keys and tags compare after unescaping
        {R"({"\u0074ype":"k\u0069ck","slot":1})", kick1},
        // unknown members: any value, may repeat; members of other kinds are unknown here
        {R"({"type":"kick","slot":1,"x":[{"y":{}}],"x":null,"room":5,"text":false})", kick1},
        // a field given twice
        {R"({"type":"kick","slot":1,"slot":1})", ""},
        {R"({"type":"chat","slot":1,"text":"a","text":"b"})", ""},
        // slot forms
        {R"({"type":"kick","slot":255})", R"({"type":"kick","slot":255,"reject":false})"},
        {R"({"type":"kick","slot":0})", R"({"type":"kick","slot":0,"reject":false})"},
        {R"({"type":"kick","slot":256})", ""},
        {R"({"type":"kick","slot":-1})", ""},
        {R"({"type":"kick","slot":-0})", ""},
        {R"({"type":"kick","slot":2.0})", ""},
        {R"({"type":"kick","slot":2e0})", ""},
        {R"({"type":"kick","slot":"2"})", ""},
        {R"({"type":"kick","slot":null})", ""},
        {R"({"type":"kick","slot":1000000000000000000000})", ""},
        {R"({"type":"kick"})", ""},
        // reject: default false, never null
        {R"({"type":"kick","slot":1,"reject":true})", R"({"type":"kick","slot":1,"reject":true})"},
        {R"({"type":"kick","slot":1,"reject":null})", ""},
        {R"({"type":"kick","slot":1,"reject":1})", ""},
        {R"({"type":"kick","slot":1,"reject":"true"})", ""},
        // payload: null is a value, missing is not
        {R"({"type":"signal","slot":1,"payload":null})", R"({"type":"signal","slot":1,"payload":null})"},
        {R"({"type":"signal","slot":1})", ""},
        {R"({"type":"signal","payload":{ "z" : 1.50, "a":[true,{"k":"v","b":-0}], "m":"\u00e9\/" },"slot":1})",
         R"({"type":"signal","slot":1,"payload":{"a":[true,{"b":-0,"k":"v"}],"m":"é/","z":1.50}})"},
        {R"({"type":"signal","slot":1,"payload":{"k":1,"k":2}})", R"({"type":"signal","slot":1,"payload":{"k":2}})"},
        // host-join lists and records
        {R"({"type":"host-join","room":"r","secret":"s","slots":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[]})",
         R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[]})"},
        {R"({"type":"host-join","room":"","secret":"s","slots":[{"token":"t","slot":3,"x":1}],"ice_servers":[{"urls":["stun:a","turn:b"],"username":null,"y":[]}]})",
         R"({"type":"host-join","room":"","secret":"s","slots":[{"slot":3,"token":"t"}],"ice_servers":[{"urls":["stun:a","turn:b"]}]})"},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0}],"ice_servers":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":"t","token":"u"}],"ice_servers":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":null}],"ice_servers":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":{},"ice_servers":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[{"username":"u"}]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[{"urls":"stun:a"}]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[{"urls":[1]}]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[{"urls":[],"credential":5}]})", ""},
        {R"({"type":"host-join","room":"r","secret":null,"slots":[],"ice_servers":[]})", ""},
        {R"({"type":"guest-join","room":"r","slot":0,"token":"t"})", ""},
        // records in positional form, inside an object message
        {R"({"type":"host-join","room":"r","secret":"s","slots":[[1,"t"]],"ice_servers":[[["stun:a"]],[["turn:b"],"u"],[["turn:c"],null,"c"]]})",
         R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":1,"token":"t"}],"ice_servers":[{"urls":["stun:a"]},{"urls":["turn:b"],"username":"u"},{"urls":["turn:c"],"credential":"c"}]})"},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[[1]],"ice_servers":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[[1,"t",2]],"ice_servers":[]})", ""},
        {R"({"type":"host-join","room":"r","secret":"s","slots":[],"ice_servers":[[["a"],"u","c","x"]]})", ""},
        // whole messages in positional form
        {R"(["kick",2])", kick2},
        {R"(["kick",2,true])", R"({"type":"kick","slot":2,"reject":true})"},
        {R"(["kick",2,true,1])", ""},
        {R"(["kick"])", ""},
        {R"(["signal",2])", ""},
        {R"(["chat",4,"hi"])", R"({"type":"chat","slot":4,"text":"hi"})"},
        {R"(["guest-join","r",1,"t","n"])", R"({"type":"guest-join","room":"r","slot":1,"token":"t","name":"n"})"},
        {R"(["host-join","r","s",[[0,"t"]],[{"urls":[]}]])",
         R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":"t"}],"ice_servers":[{"urls":[]}]})"},
        {R"([])", ""},
        {R"([1,2])", ""},
        {R"(["kick","2"])", ""},
        // one value, white space around it only
        {" \t\r\n" + kick1 + "\n", kick1},
        {kick1 + kick1, ""},
        {kick1 + " x", ""},
        {kick1 + ",", ""},
        {"", ""},
        {"   ", ""},
        {"{}", ""},
        {R"("kick")", ""},
        {"12", ""},
        {"true", ""},
        {"null", ""},
        {"not json", ""},
        {R"({"type":"kick","slot":1)", ""},
        {"{\"type\":\"chat\",\"slot\":1,\"text\":\"\xff\"}", ""},
        // nesting: the message is level 1, a payload array directly in it level 2; skipped values count
        {R"({"type":"signal","slot":0,"payload":)" + nest(126) + "}",
         R"({"type":"signal","slot":0,"payload":)" + nest(126) + "}"},
        {R"({"type":"signal","slot":0,"payload":)" + nest(127) + "}", ""},
        {R"({"type":"kick","slot":0,"x":)" + nest(126) + "}", R"({"type":"kick","slot":0,"reject":false})"},
        {R"({"type":"kick","slot":0,"x":)" + nest(127) + "}", ""},
        {R"(["signal",0,)" + nest(126) + "]", R"({"type":"signal","slot":0,"payload":)" + nest(126) + "}"},
        {R"(["signal",0,)" + nest(127) + "]", ""},
        {nest(200000, ""), ""},
    };
    for (const auto& c : cases) {
        auto got = CM::deserialize(c.text);
        const std::string shown = c.text.substr(0, 160);
        if (c.written.empty()) {
            EXPECT_FALSE(got.has_value()) << shown << " read as " << (got ? got->serialize() : "");
        } else if (got) {
            EXPECT_EQ(got->serialize(), c.written) << shown;
        } else {
            ADD_FAILURE() << shown << " refused: " << got.error().text();
        }
    }
}

// A record inside a message that is refused says which record and field, as the first fault found.
TEST(ClientMessageRead, RecordFaultsSayWhatIsWrong) {
    const std::string head = R"({"type":"host-join","room":"r","secret":"s",)";
    struct Case {
        std::string members;
        std::string error;
    };
    const Case cases[] = {
        {R"("slots":[[1]],"ice_servers":[]})", "invalid length 1, expected struct SlotToken with 2 elements"},
        {R"("slots":[[1,"t",2,3]],"ice_servers":[]})", "invalid length 4, expected struct SlotToken with 2 elements"},
        {R"("slots":[{"slot":1,"slot":2,"token":"t"}],"ice_servers":[]})", "duplicate field `slot`"},
        {R"("slots":[{"token":null,"slot":-1}],"ice_servers":[]})", "invalid type: null, expected a string for `token`"},
        {R"("slots":[5],"ice_servers":[]})", "invalid type: a number, expected a SlotToken for `slots`"},
        {R"("slots":[],"ice_servers":[[]]})", "invalid length 0, expected struct IceServer with 3 elements"},
        {R"("slots":[],"ice_servers":[[["a"],"u","c",4]]})", "invalid length 4, expected struct IceServer with 3 elements"},
        {R"("slots":[],"ice_servers":[{"username":"u"}]})", "missing field `urls`"},
        {R"("slots":[],"ice_servers":[{"urls":["a"],"credential":7}]})",
         "invalid type: a number, expected a string or null for `credential`"},
        {R"("slots":[],"ice_servers":[null]})", "invalid type: null, expected an IceServer for `ice_servers`"},
        // A broken text is reported as such even where a record fault came first.
        {R"("slots":[[1]],"ice_servers":[[["a"],"u"]})", "expected `,` or `]` at line 1 column 85"},
    };
    for (const auto& c : cases) {
        auto got = CM::deserialize(head + c.members);
        ASSERT_FALSE(got.has_value()) << c.members;
        EXPECT_EQ(got.error().text(), c.error) << c.members;
    }
}

TEST(ClientMessageWrite, GoldenTexts) {
    const std::string tricky = std::string("q\"b\\s/n\nt\tr\rf\fb\b") + '\x01' + '\x1f' + '\x7f' + "é😀";
    const std::string tricky_json = R"(q\"b\\s/n\nt\tr\rf\fb\b\u0001\u001f)" "\x7f" "é😀";
    kelvra::json::Value::Object payload;
    payload["sdp"] = "v=0\r\n";
    payload["kind"] = "offer";
    payload["n"] = kelvra::json::Value(kelvra::json::Value::Array{1, nullptr, true});
    struct Case {
        CM message;
        std::string text;
    };
    const Case cases[] = {
        {CM{CM::HostJoin{"room", "sec", {}, {}}},
         R"({"type":"host-join","room":"room","secret":"sec","slots":[],"ice_servers":[]})"},
        {CM{CM::HostJoin{"r", "s", {{0, "t0"}, {7, "t7"}},
                         {IceServer{{"stun:a:19302"}, {}, {}}, IceServer{{"turn:b", "turns:c"}, "u", "p"},
                          IceServer{{}, std::nullopt, "only"}}}},
         R"({"type":"host-join","room":"r","secret":"s","slots":[{"slot":0,"token":"t0"},{"slot":7,"token":"t7"}],"ice_servers":[{"urls":["stun:a:19302"]},{"urls":["turn:b","turns:c"],"username":"u","credential":"p"},{"urls":[],"credential":"only"}]})"},
        {CM{CM::GuestJoin{"r", 255, "tok", tricky}},
         R"({"type":"guest-join","room":"r","slot":255,"token":"tok","name":")" + tricky_json + R"("})"},
        {CM{CM::Signal{3, kelvra::json::Value(payload)}},
         R"({"type":"signal","slot":3,"payload":{"kind":"offer","n":[1,null,true],"sdp":"v=0\r\n"}})"},
        {CM{CM::Signal{0, nullptr}}, R"({"type":"signal","slot":0,"payload":null})"},
        {CM{CM::Kick{1, true}}, R"({"type":"kick","slot":1,"reject":true})"},
        {CM{CM::Kick{1, false}}, R"({"type":"kick","slot":1,"reject":false})"},
        {CM{CM::Chat{2, tricky}}, R"({"type":"chat","slot":2,"text":")" + tricky_json + R"("})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.serialize(), c.text);
        auto back = CM::deserialize(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.message) << c.text;
    }
    EXPECT_EQ(SlotToken({4, "x"}).serialize(), R"({"slot":4,"token":"x"})");
    EXPECT_EQ(IceServer({{"stun:a"}, {}, {}}).serialize(), R"({"urls":["stun:a"]})");
    EXPECT_EQ(IceServer({{"turn:a"}, "u", {}}).serialize(), R"({"urls":["turn:a"],"username":"u"})");
}

TEST(ServerMessageWrite, GoldenTexts) {
    kelvra::json::Value::Object payload;
    payload["z"] = kelvra::json::Value::from_number_text("1e400").value();
    payload["a"] = "x";
    struct Case {
        SM message;
        std::string text;
    };
    const Case cases[] = {
        {SM{SM::HostReady{}}, R"({"type":"host-ready"})"},
        {SM{SM::GuestReady{{}, false}}, R"({"type":"guest-ready","ice_servers":[],"host_online":false})"},
        {SM{SM::GuestReady{{IceServer{{"stun:s:19302"}, {}, {}}, IceServer{{"turn:t"}, "u", "c"}}, true}},
         R"({"type":"guest-ready","ice_servers":[{"urls":["stun:s:19302"]},{"urls":["turn:t"],"username":"u","credential":"c"}],"host_online":true})"},
        {SM{SM::GuestJoined{0, "Ann \"A\"\\\n\tü"}}, R"({"type":"guest-joined","slot":0,"name":"Ann \"A\"\\\n\tü"})"},
        {SM{SM::GuestLeft{255}}, R"({"type":"guest-left","slot":255})"},
        {SM{SM::HostOnline{}}, R"({"type":"host-online"})"},
        {SM{SM::HostLeft{}}, R"({"type":"host-left"})"},
        {SM{SM::Kicked{}}, R"({"type":"kicked"})"},
        {SM{SM::Rejected{}}, R"({"type":"rejected"})"},
        {SM{SM::Signal{5, kelvra::json::Value(payload)}}, R"({"type":"signal","slot":5,"payload":{"a":"x","z":1e400}})"},
        {SM{SM::Signal{5, nullptr}}, R"({"type":"signal","slot":5,"payload":null})"},
        {SM{SM::Chat{1, "a\u0002b"}}, R"({"type":"chat","slot":1,"text":"a\u0002b"})"},
        {SM{SM::Error{"bad-link"}}, R"({"type":"error","code":"bad-link"})"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.message.serialize(), c.text);
        auto back = SM::deserialize(c.text);
        ASSERT_TRUE(back.has_value()) << c.text;
        EXPECT_EQ(*back, c.message) << c.text;
    }
}

TEST(ServerMessageRead, Rules) {
    const ReadCase cases[] = {
        {R"({"type":"kicked","slot":"x","extra":[1]})", R"({"type":"kicked"})"},
        {R"({"type":"guest-left"})", ""},
        {R"({"name":"N","slot":2,"type":"guest-joined"})", R"({"type":"guest-joined","slot":2,"name":"N"})"},
        {R"({"type":"host-ready","type":"host-ready"})", ""},
        {R"({"type":"host-ready"} {"type":"host-ready"})", ""},
        {R"({"type":"host-ready"}   )", R"({"type":"host-ready"})"},
        {R"({"type":"HOST-READY"})", ""},
        {R"({"type":"signal","slot":1,"payload":null})", R"({"type":"signal","slot":1,"payload":null})"},
        {R"({"type":"signal","slot":1})", ""},
        {R"({"type":"guest-ready","ice_servers":[],"host_online":null})", ""},
        {R"({"type":"guest-ready","ice_servers":[{"urls":["a"],"username":null}],"host_online":true})",
         R"({"type":"guest-ready","ice_servers":[{"urls":["a"]}],"host_online":true})"},
        {R"({"type":"guest-left","slot":1.0})", ""},
        {R"({"type":"guest-left","slot":256})", ""},
        {R"({"type":"error","code":"x","code":"y"})", ""},
        {R"(["guest-left",3])", R"({"type":"guest-left","slot":3})"},
        {R"(["host-ready"])", R"({"type":"host-ready"})"},
        {R"(["host-ready",1])", ""},
        {R"(["guest-joined",3])", ""},
        {R"("host-ready")", ""},
        {R"({"type":"signal","slot":0,"payload":)" + nest(126) + "}",
         R"({"type":"signal","slot":0,"payload":)" + nest(126) + "}"},
        {R"({"type":"signal","slot":0,"payload":)" + nest(127) + "}", ""},
    };
    for (const auto& c : cases) {
        auto got = SM::deserialize(c.text);
        const std::string shown = c.text.substr(0, 160);
        if (c.written.empty()) {
            EXPECT_FALSE(got.has_value()) << shown << " read as " << (got ? got->serialize() : "");
        } else if (got) {
            EXPECT_EQ(got->serialize(), c.written) << shown;
        } else {
            ADD_FAILURE() << shown << " refused: " << got.error().text();
        }
    }
    auto unknown = SM::deserialize(R"({"type":"hello"})");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_NE(unknown.error().text().find("unknown variant `hello`"), std::string::npos) << unknown.error().text();
    EXPECT_NE(unknown.error().text().find("`error`"), std::string::npos) << unknown.error().text();
}

}  // namespace
}  // namespace kelvra_call_signal

// Seeded mutation fuzzing of both message readers, from a corpus of valid messages. Runs a fixed count
// here; KELVRA_FUZZ_ROUNDS asks for more.
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "kelvra/call_signal/messages.hpp"

using namespace kelvra_call_signal;

namespace {

const std::vector<std::string> kClientCorpus = {
    R"({"type":"host-join","room":"r1","secret":"s","slots":[{"slot":0,"token":"t0"},{"slot":7,"token":"t7"}],"ice_servers":[{"urls":["stun:a:19302"]},{"urls":["turn:b"],"username":"u","credential":"c"}]})",
    R"({"type":"guest-join","room":"r1","slot":3,"token":"t3","name":"Ada \u00e9\ud83d\ude00"})",
    R"({"type":"signal","slot":1,"payload":{"kind":"offer","sdp":"v=0\r\n","n":[1,2.5,-3e-7,true,false,null,{"a":{}}]}})",
    R"({"type":"signal","slot":0,"payload":null})",
    R"({"type":"kick","slot":2,"reject":true})",
    R"({"type":"kick","slot":2})",
    R"({"type":"chat","slot":0,"text":"hi\nthere \"quoted\" \\ back"})",
};
const std::vector<std::string> kServerCorpus = {
    R"({"type":"host-ready"})",
    R"({"type":"guest-ready","ice_servers":[{"urls":["stun:a:19302"]}],"host_online":true})",
    R"({"type":"guest-joined","slot":4,"name":"Bo"})",
    R"({"type":"guest-left","slot":4})",
    R"({"type":"host-online"})",
    R"({"type":"host-left"})",
    R"({"type":"kicked"})",
    R"({"type":"rejected"})",
    R"({"type":"signal","slot":5,"payload":{"candidate":"c","kind":"ice","sdpMLineIndex":0}})",
    R"({"type":"chat","slot":6,"text":"x"})",
    R"({"type":"error","code":"bad-message"})",
};

// Makes one to four random edits: overwrite a byte, insert a fragment, erase up to eight bytes,
// copy a stretch of up to sixteen, or cut the tail. An edit may leave the string empty, so the
// later ones have to cope with that.
std::string mutate(std::string s, std::mt19937_64& rng) {
    // Besides JSON punctuation and words, these include a lone surrogate escape, a number too
    // large for a double, and cut-off UTF-8 sequences.
    static const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u", "\\ud800", "0", "-", "1e999",
                                         "null", "true", " ", "\x00", "\xff", "\xc3", "\xe2\x82", "type", "slot"};
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        // The position may equal the size, which lets an insert append. The cases that change or
        // erase a byte therefore check at < s.size() themselves.
        std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
        switch (rng() % 5) {
            case 0:
                if (!s.empty() && at < s.size()) s[at] = static_cast<char>(rng() & 0xff);
                break;
            case 1: s.insert(at, pieces[rng() % std::size(pieces)]); break;
            case 2:
                if (at < s.size()) s.erase(at, 1 + rng() % 8);
                break;
            case 3: {
                // The guard avoids a modulo by zero. With an empty string the length comes out as
                // 0 and the insert does nothing.
                std::size_t from = s.empty() ? 0 : rng() % s.size();
                std::size_t len = std::min<std::size_t>(1 + rng() % 16, s.size() - from);
                s.insert(at, s.substr(from, len));
                break;
            }
            default: s = s.substr(0, at); break;
        }
    }
    return s;
}

long rounds() {
    const char* env = std::getenv("KELVRA_FUZZ_ROUNDS");
    // Text that is not a number reads as 0 and is raised to 1, so a set variable still gives at
    // least one round.
    return env ? std::max(1L, std::atol(env)) : 20'000;
}

// Feeds mutated corpus entries to one reader. The fixed seed repeats the same inputs on each run
// with the same corpus, and a failed round trip prints its input.
template <class Message>
void fuzz(const std::vector<std::string>& corpus, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    for (const auto& valid : corpus) ASSERT_TRUE(Message::deserialize(valid)) << valid;
    long accepted = 0;
    for (long i = 0; i < rounds(); ++i) {
        std::string text = mutate(corpus[rng() % corpus.size()], rng);
        auto m = Message::deserialize(text);
        // A refusal is a valid outcome; such an input only has to be read without a fault.
        if (!m) continue;
        ++accepted;
        // What is accepted writes out and reads back as the same message.
        std::string written = m->serialize();
        auto again = Message::deserialize(written);
        ASSERT_TRUE(again) << "input: " << text << "\nwritten: " << written;
        ASSERT_TRUE(*again == *m) << "input: " << text << "\nwritten: " << written;
        // Comparing the text as well shows that writing is stable after one round trip, even for a
        // difference that operator== might not see.
        ASSERT_EQ(again->serialize(), written);
    }
    // If every mutant were refused, the round-trip checks would never run and the test would prove
    // nothing.
    EXPECT_GT(accepted, 0);
}

}  // namespace

TEST(MessageFuzz, ClientReader) { fuzz<ClientMessage>(kClientCorpus, 0x6b656c767261ULL); }
TEST(MessageFuzz, ServerReader) { fuzz<ServerMessage>(kServerCorpus, 0x72656c6179ULL); }

TEST(MessageFuzz, DeepNestingIsRefusedWithoutDeepRecursion) {
    // Far deeper than any stack would survive if the readers recursed per level.
    for (std::string open : {"[", "{\"a\":"}) {
        std::string deep;
        // The brackets are never closed, so the text is invalid in any case. What counts is that
        // the readers return at all: the object form alone is 10 million bytes deep in nesting.
        for (int i = 0; i < 2'000'000; ++i) deep += open;
        EXPECT_FALSE(ClientMessage::deserialize(R"({"type":"signal","slot":0,"payload":)" + deep));
        EXPECT_FALSE(ServerMessage::deserialize(R"({"type":"signal","slot":0,"payload":)" + deep));
    }
}

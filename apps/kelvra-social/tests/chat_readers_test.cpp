// The IRC and Twitch readers against the chat-server fakes, run by the source runner as the program
// runs them: registration and joining, keep-alives, the messages that become comments and those that
// do not, failures and reconnection, TLS trust, and the Twitch login through the endpoint override.

#include <fstream>
#include <regex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/testing/ca.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/irc_fake.hpp"
#include "kelvra/testing/wait.hpp"
#include "kelvra/testing/ws_fake.hpp"
#include "sources/run.hpp"

using namespace kelvra_4;
using namespace std::chrono_literals;
using kelvra::testing::IrcFake;
using kelvra::testing::wait_until;
using kelvra::testing::WsFake;
using model::SourceConfig;

namespace {

// Gives the source runner IRC and Twitch sources that point at local scripted servers, then
// compares what reached the shared state with what the servers received. The scripts alternate
// between awaiting bytes and sending, so a reader that skips a step never gets the next line and
// the test runs into its time limit. Readers work in the background, so the helpers lock the state
// briefly, copy what they need and are polled. The test authority is made once, on first use, and
// shared by the TLS tests; if that fails, the exception fails the test that asked.
const kelvra::testing::TestCa& ca() {
    static const kelvra::testing::TestCa made = [] {
        auto r = kelvra::testing::make_test_ca();
        if (!r) throw std::runtime_error("no test CA");
        return *r;
    }();
    return made;
}

// The silence limits of 2s must stay well above the 100ms pauses in the scripts and below the 10s
// waits for a failure; the short retry lets a second connection arrive within a test.
constexpr sources::Timing kFast{.retry = 200ms, .connect = 3s, .irc_silence = 2s, .twitch_silence = 2s};

std::vector<std::string> texts(const model::SharedState& state) {
    std::vector<std::string> out;
    auto s = state->lock();
    // The feed has its newest comment at the front, so walking it backwards gives the texts in
    // order of arrival.
    for (auto it = s->feed.rbegin(); it != s->feed.rend(); ++it) out.push_back(it->author + ": " + it->text);
    return out;
}

model::SourceStatus status0(const model::SharedState& state) {
    auto s = state->lock();
    // The list may still be empty just after restart(); answering Waiting then lets callers poll
    // at once without an index out of range.
    return s->statuses.empty() ? model::SourceStatus(model::status::Waiting{}) : s->statuses[0];
}

std::string failure0(const model::SharedState& state) {
    auto st = status0(state);
    // Points into the local copy, so it stays valid without the lock. An empty result stands for
    // "not failed", which callers use as their wait condition.
    auto* f = std::get_if<model::status::Failed>(&st);
    return f ? f->error : std::string{};
}

bool connected0(const model::SharedState& state) {
    return status0(state) == model::SourceStatus(model::status::Connected{});
}

TEST(IrcReader, RegistersJoinsAndTurnsChannelMessagesIntoComments) {
    // The early PING comes before the welcome and must be answered during registration. Each 433
    // must add one underscore to the nick. Of the eight messages that follow, four become
    // comments: the repeated id m1 counts once, and the VERSION query, the private message and the
    // NOTICE are dropped. The others test details: \s in a tag is a space, trailing blanks go, an
    // ACTION gets a leading star, a line cut in two is joined, and the byte e9, invalid as UTF-8
    // here, turns into U+FFFD.
    IrcFake fake({.script = {
                      IrcFake::Await{"USER"},
                      IrcFake::Send{"PING :early\r\n"},
                      IrcFake::Await{"PONG :early\r\n"},
                      IrcFake::Send{":srv 001 me :Welcome\r\n"},
                      IrcFake::Await{"JOIN"},
                      IrcFake::Send{":srv 433 * me :Nickname is already in use\r\n"},
                      IrcFake::Await{"_\r\n"},
                      IrcFake::Send{":srv 433 * me :Nickname is already in use\r\n"},
                      IrcFake::Await{"__\r\n"},
                      IrcFake::Send{":srv 366 me #a :End of /NAMES list.\r\n"},
                      IrcFake::Send{"@id=m1;display-name=Ann\\sLee :ann!a@h PRIVMSG #a :hello   \r\n"},
                      IrcFake::Send{"@id=m1;display-name=Ann\\sLee :ann!a@h PRIVMSG #a :hello   \r\n"},
                      IrcFake::Send{":Bob!b@h PRIVMSG #b :\x01" "ACTION claps\x01\r\n"},
                      IrcFake::Send{":bob!b@h PRIVMSG #b :\x01VERSION\x01\r\n"},
                      IrcFake::Send{":bob!b@h PRIVMSG kelvra1 :just to you\r\n"},
                      IrcFake::Send{":srv NOTICE #a :server notice\r\n"},
                      IrcFake::Send{":carl!c@h PRIVMSG &c :sp"},
                      IrcFake::Pause{100ms},
                      IrcFake::Send{"lit line\r\n"},
                      IrcFake::Send{":dan!d@h PRIVMSG #a :caf\xe9\r\n"},
                  }});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    // The channel list mixes separators and prefixes on purpose: "a, #b &c" has to become
    // #a,#b,&c, with # added only where no prefix stands.
    tasks.restart(state, {{true, SourceConfig::Irc{"irc://" + fake.address(), "a, #b &c"}}});
    // The last scripted line is one of the four, so by then the lines meant to be dropped have
    // gone by as well.
    ASSERT_TRUE(wait_until([&] { return texts(state).size() == 4; })) << fmt::format("{}", fmt::join(texts(state), "|"));
    EXPECT_TRUE(connected0(state));
    EXPECT_EQ(texts(state), (std::vector<std::string>{"Ann Lee: hello", "Bob: * claps", "carl: split line",
                                                     "dan: caf\xef\xbf\xbd"}));
    const auto log = fake.log();
    ASSERT_FALSE(log.empty());
    // Matches the whole first entry of the log, so NICK and USER have to arrive together and in
    // this order.
    EXPECT_TRUE(std::regex_match(log[0].bytes,
                                 std::regex("NICK kelvra[0-9]+\r\nUSER kelvra 0 \\* :Kelvra Zudure \\(read-only\\)\r\n")))
        << log[0].bytes;
    // Cuts out the nick, whose digits vary: for "NICK kelvra42" the name starts at 5 and the line
    // ends at 13, which leaves 8 characters.
    const std::string nick = log[0].bytes.substr(5, log[0].bytes.find('\r') - 5);
    const std::string all = fake.received(0);
    EXPECT_NE(all.find("PONG :early\r\n"), std::string::npos);
    // The line break in front makes sure that JOIN starts a line of its own.
    EXPECT_NE(all.find("\r\nJOIN #a,#b,&c\r\n"), std::string::npos) << all;
    EXPECT_NE(all.find("NICK " + nick + "__\r\n"), std::string::npos) << all;
    // The reader must not write to a channel, not even to answer the VERSION query.
    EXPECT_EQ(all.find("PRIVMSG"), std::string::npos);
    tasks.stop();
}

TEST(IrcReader, FailsOnErrorsAndSilenceAndReconnects) {
    struct Case {
        std::string what;
        IrcFake::Script script;
        std::string failure;
    };
    // The expected text for the first two cases is the part after the colon, without the command
    // or number before it. The silent server sends nothing at all, so only the reader's own limit
    // can end that connection.
    const std::vector<Case> cases{
        {"an ERROR line", {IrcFake::Await{"USER"}, IrcFake::Send{"ERROR :Closing Link: banned\r\n"}}, "Closing Link: banned"},
        {"a ban reply", {IrcFake::Await{"USER"}, IrcFake::Send{":srv 465 me :You are banned\r\n"}}, "You are banned"},
        {"silence past the limit", {IrcFake::Await{"USER"}}, "timed out"},
        {"the server closing", {IrcFake::Await{"USER"}, IrcFake::Close{}}, "disconnected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IrcFake fake({.script = c.script});
        auto state = model::new_state();
        sources::Tasks tasks(kFast);
        tasks.restart(state, {{true, SourceConfig::Irc{"irc://" + fake.address(), "#a"}}});
        ASSERT_TRUE(wait_until([&] { return !failure0(state).empty(); }, 10s));
        EXPECT_EQ(failure0(state), c.failure);
        // A failure must not end the source: the reader has to come back to the same server by
        // itself.
        EXPECT_TRUE(wait_until([&] { return fake.connections() >= 2; }, 10s));
        tasks.stop();
    }
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    // Neither source gets as far as a connection: the first has a blank and a slash in its host,
    // the second a channel list with nothing between its separators.
    tasks.restart(state, {{true, SourceConfig::Irc{"bad host/x", "#a"}}, {true, SourceConfig::Irc{"h:6667", " , "}}});
    ASSERT_TRUE(wait_until([&] {
        auto s = state->lock();
        // The size is checked first so that both indexes are valid; statuses stand in the order of
        // the sources given to restart().
        return s->statuses.size() == 2 && s->statuses[0] == model::SourceStatus(model::status::Failed{"invalid server"}) &&
               s->statuses[1] == model::SourceStatus(model::status::Failed{"channel name is empty"});
    }));
}

TEST(IrcReader, TrustsOnlyCertificatesForTheHostFromAKnownAuthority) {
    // Must come before any reader connects, so that the test authority is known when the
    // certificate is checked.
    ca().use();
    const IrcFake::Script chat{IrcFake::Await{"USER"}, IrcFake::Send{":srv 001 me :hi\r\n"}, IrcFake::Await{"JOIN"},
                               IrcFake::Send{":srv 366 me #a :End\r\n:ann!a@h PRIVMSG #a :secure hello\r\n"}};
    struct Case {
        std::string what;
        // A reference is enough because ca() keeps its object until the process ends.
        const kelvra::testing::TestCa::Leaf& leaf;
        bool works;
    };
    // Only the second leaf meets both conditions, a known authority and the right host. The first
    // lacks the authority, the third the name.
    const std::vector<Case> cases{{"signed by itself", ca().self_signed, false},
                                  {"for 127.0.0.1 by the test authority", ca().localhost, true},
                                  {"for another name", ca().other, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IrcFake fake({.tls = IrcFake::Tls{c.leaf.certificate, c.leaf.key}, .script = chat});
        auto state = model::new_state();
        sources::Tasks tasks(kFast);
        tasks.restart(state, {{true, SourceConfig::Irc{"ircs://" + fake.address(), "#a"}}});
        if (c.works) {
            ASSERT_TRUE(wait_until([&] { return texts(state).size() == 1; }));
            EXPECT_TRUE(connected0(state));
        } else {
            ASSERT_TRUE(wait_until([&] { return !failure0(state).empty(); }));
            // Looks for the word in the error so that a timeout or a plain disconnect cannot pass
            // for a refused certificate.
            EXPECT_NE(failure0(state).find("certificate"), std::string::npos) << failure0(state);
            // The script has a chat line ready, so an empty feed shows that nothing was read over
            // the refused connection.
            EXPECT_TRUE(texts(state).empty());
        }
        tasks.stop();
    }
}

// Sends the Twitch reader to a local WebSocket server: the server's address goes into a JSON file,
// and an environment variable names that file. Create it before restart(), so the override is in
// place when the reader connects.
struct TwitchFake {
    explicit TwitchFake(bool tls = false) {
        WsFake::Options o{.mode = WsFake::Mode::Script};
        if (tls) o.tls = WsFake::Tls{ca().localhost.certificate, ca().localhost.key};
        fake = std::make_unique<WsFake>(o);
        const auto file = kelvra::testing::test_home() / "twitch-endpoints.json";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the variable points to it.
        std::ofstream(file) << fmt::format(R"({{"twitch_chat":"{}"}})", fake->url("/"));
        env.set("KELVRA_TEST_ENDPOINTS", file.c_str());
    }
    kelvra::testing::EnvGuard env;
    std::unique_ptr<WsFake> fake;
};

TEST(TwitchReader, LogsInJoinsAnswersPingsAndDeliversChat) {
    TwitchFake t;
    // One frame carries two chat lines, and both must be delivered; the binary frame must leave no
    // trace. The last message has neither an id nor a display name, so its author comes from the
    // prefix, and its text contains 366 and JOIN to show that commands are not recognised by
    // searching the line.
    t.fake->script(WsFake::Script{
        WsFake::Await{"JOIN #somechan"},
        WsFake::Text{":tmi.twitch.tv 366 justinfan48213 #somechan :End of /NAMES list\r\n"},
        WsFake::Text{"@id=a1;display-name=Ann :ann!ann@ann.tmi.twitch.tv PRIVMSG #somechan :first\r\n"
                     "@id=a2;display-name=Bob :bob!bob@bob.tmi.twitch.tv PRIVMSG #somechan :second\r\n"},
        WsFake::Binary{"ignored"},
        WsFake::Text{"PING :tmi.twitch.tv\r\n"},
        WsFake::Await{"PONG :tmi.twitch.tv"},
        WsFake::Text{"@id=a3 :cy!cy@cy PRIVMSG #somechan :we are 366 strong and JOIN #us\r\n"},
        WsFake::Pause{100ms},
        WsFake::Close{},
    });
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    // Blanks, address and capitals all have to go: the script waits for JOIN #somechan.
    tasks.restart(state, {{true, SourceConfig::Twitch{"  https://www.twitch.tv/SomeChan "}}});
    ASSERT_TRUE(wait_until([&] { return texts(state).size() == 3; }));
    EXPECT_EQ(texts(state), (std::vector<std::string>{"Ann: first", "Bob: second", "cy: we are 366 strong and JOIN #us"}));
    ASSERT_TRUE(wait_until([&] { return failure0(state) == "disconnected"; }));
    EXPECT_TRUE(wait_until([&] { return t.fake->connections() >= 2; }));
    tasks.stop();
    std::vector<std::string> sent;
    // Keeps the first connection only, since the reader logs in again after each reconnect and
    // would repeat the lines.
    for (const auto& f : t.fake->frames())
        if (f.connection == 0 && f.kind == WsFake::Frame::Kind::Text) sent.push_back(f.data);
    // An exact comparison fixes the order of the login and also rules out anything sent beyond it
    // and the one PONG.
    EXPECT_EQ(sent, (std::vector<std::string>{"CAP REQ :twitch.tv/tags", "PASS QUARTZBELL", "NICK justinfan48213",
                                              "JOIN #somechan", "PONG :tmi.twitch.tv"}));
}

TEST(TwitchReader, ConnectsOverTlsAndRefusesAnEmptyChannel) {
    ca().use();
    TwitchFake t(true);
    t.fake->script(WsFake::Script{WsFake::Await{"JOIN #x"}, WsFake::Text{":tmi 366 justinfan48213 #x :End\r\n"}});
    auto state = model::new_state();
    sources::Tasks tasks(kFast);
    // The second name has nothing left once its # is removed, so that source must fail while the
    // first one connects.
    tasks.restart(state, {{true, SourceConfig::Twitch{"x"}}, {true, SourceConfig::Twitch{"#"}}});
    ASSERT_TRUE(wait_until([&] {
        auto s = state->lock();
        return s->statuses.size() == 2 && s->statuses[0] == model::SourceStatus(model::status::Connected{}) &&
               s->statuses[1] == model::SourceStatus(model::status::Failed{"channel name is empty"});
    }));
    // Stopping first means that no later reconnect can change the count below.
    tasks.stop();
    // One connection in total: the source without a channel name never reached the server.
    EXPECT_EQ(t.fake->connections(), 1);
}

}  // namespace

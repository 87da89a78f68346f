// The IRC pieces both chat readers share: server addresses, channel lists, chat lines and their offers.

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "sources/irc_line.hpp"
#include "sources/twitch.hpp"

using namespace kelvra_4::sources;
using kelvra_4::model::Platform;

namespace {

TEST(IrcServerText, Table) {
    struct Case {
        std::string text;
        std::optional<IrcServer> want;
    };
    const std::vector<Case> cases{
        {"irc.example.net", IrcServer{"irc.example.net", 6697, true}},
        {"  irc.example.net:6667 ", IrcServer{"irc.example.net", 6667, false}},
        {"irc.example.net:6665", IrcServer{"irc.example.net", 6665, false}},
        {"irc.example.net:6669", IrcServer{"irc.example.net", 6669, false}},
        {"irc.example.net:6670", IrcServer{"irc.example.net", 6670, true}},
        {"irc.example.net:7000", IrcServer{"irc.example.net", 7000, true}},
        {"irc.example.net:+6667", IrcServer{"irc.example.net", 6667, false}},
        {"ircs://irc.example.net", IrcServer{"irc.example.net", 6697, true}},
        {"ircs://irc.example.net:6667", IrcServer{"irc.example.net", 6667, true}},  // the scheme decides
        {"irc://irc.example.net", IrcServer{"irc.example.net", 6697, false}},
        {"ircs://irc.example.net:6697//", IrcServer{"irc.example.net", 6697, true}},
        {"127.0.0.1:0", IrcServer{"127.0.0.1", 0, true}},
        {"irc.example.net:", std::nullopt},
        {"irc.example.net:70000", std::nullopt},
        {"irc.example.net:-1", std::nullopt},
        {"irc.example.net:+", std::nullopt},
        {"irc.example.net:66 67", std::nullopt},
        {"irc.example.net/path", std::nullopt},
        {"irc.example.net/path:6667", std::nullopt},
        {"irc example.net", std::nullopt},
        {":6667", std::nullopt},
        {"ircs://", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        // A line break or NUL would let the text write commands of its own.
        {"irc.example.net\r\nQUIT", std::nullopt},
        {std::string("irc.example.net\0x", 17), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_irc_server(c.text), c.want) << c.text;
}

TEST(IrcChannelText, Table) {
    struct Case {
        std::string text;
        std::vector<std::string> want;
    };
    // Commas and spaces separate names, and a name without "#" or "&" gets a "#". Repeats are
    // kept. A tab or line break does not separate: it makes the whole entry invalid, so
    // "#bad\r\nQUIT" and "x\ty" vanish and only "#ok" remains.
    const std::vector<Case> cases{
        {"a, #b &c", {"#a", "#b", "&c"}},
        {" ,, kelvra ,kelvra", {"#kelvra", "#kelvra"}},
        {"#ok,#bad\r\nQUIT,x\ty", {"#ok"}},
        {"", {}},
        {" , ", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(irc_channels(c.text), c.want) << c.text;
}

TEST(IrcChatLine, Table) {
    struct Case {
        std::string line;
        std::optional<IrcLine> want;
    };
    // The expected values are the lower-cased nick, the shown name, the text and the message id.
    // When a tag is repeated, the last one wins, and "\s" in a tag value stands for a space. White
    // space at the end of a line is trimmed, but a space before the closing \x01 marks of an
    // action stays. The literals are split after \x01 because the A and C of ACTION are hex digits
    // and would be read into the escape.
    const std::vector<Case> cases{
        {":Nick!u@host PRIVMSG #chan :hello there  \t",
         IrcLine{"nick", "Nick", "hello there", std::nullopt}},
        {"@badge=1;display-name=Big\\sFan\\s!;id=first;id=second :bigfan!b@h PRIVMSG #chan :hi",
         IrcLine{"bigfan", "Big Fan !", "hi", "second"}},
        {"@display-name=;id= :Solo PRIVMSG &local :x",  // empty tags are ignored
         IrcLine{"solo", "Solo", "x", std::nullopt}},
        {":a!b@c PRIVMSG #chan :\x01" "ACTION claps\x01", IrcLine{"a", "a", "* claps", std::nullopt}},
        {":a!b@c PRIVMSG #chan :\x01" "ACTION waves \x01\x01", IrcLine{"a", "a", "* waves ", std::nullopt}},
        {":a!b@c PRIVMSG #chan :multi : colons :here", IrcLine{"a", "a", "multi : colons :here", std::nullopt}},
        {":ÄÖ!x PRIVMSG #chan :é", IrcLine{"äö", "ÄÖ", "é", std::nullopt}},
        {":a!b@c PRIVMSG #chan :\x01VERSION\x01", std::nullopt},
        {":a!b@c PRIVMSG kelvra12345 :psst", std::nullopt},  // to the reader's nick
        {":a!b@c PRIVMSG #chan hello", std::nullopt},        // no " :"
        {":a!b@c privmsg #chan :hello", std::nullopt},
        {":a!b@c NOTICE #chan :hello", std::nullopt},
        {"PRIVMSG #chan :no prefix", std::nullopt},
        {"@id=1", std::nullopt},
        {":server 366 kelvra #chan :End of /NAMES list.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_irc_line(c.line), c.want) << c.line;
}

TEST(IrcChatLine, Command) {
    struct Case {
        std::string line;
        std::string want;
    };
    // Tags and prefix are skipped before the command is taken, so numbers or words in the chat
    // text, like the "366 JOIN" here, cannot pass for one. A line with nothing after its tags or
    // prefix gives an empty command.
    const std::vector<Case> cases{
        {":tmi.twitch.tv 366 justinfan48213 #chan :End of /NAMES list", "366"},
        {":justinfan48213!j@j.tmi.twitch.tv JOIN #chan", "JOIN"},
        {"@id=1;display-name=A :a!a@a PRIVMSG #chan :the number 366 JOIN #x", "PRIVMSG"},
        {"PING :tmi.twitch.tv", "PING"},
        {"@only-tags", ""},
        {":only-prefix", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(irc_command(c.line), c.want) << c.line;
}

TEST(TwitchChannel, Table) {
    struct Case {
        std::string text;
        std::string want;  // empty: refused
    };
    const std::vector<Case> cases{
        {"SomeChan", "somechan"},
        {"  https://www.twitch.tv/SomeChan ", "somechan"},
        {"https://https://www.www.twitch.tv/twitch.tv/SomeChan", "somechan"},
        {"##SomeChan", "somechan"},
        {"http://twitch.tv/SomeChan", "http://twitch.tv/somechan"},  // only https is shortened
        {"twitch.tv/SomeChan/videos?x=1", "somechan/videos?x=1"},
        {"#", ""},
        {"   ", ""},
        {"https://www.twitch.tv/", ""},
        {"chan\r\nPRIVMSG #x :hi", ""},
    };
    for (const auto& c : cases) {
        auto got = twitch_channel(c.text);
        if (c.want.empty()) {
            // The assertion leaves the test on an unexpected success, so error() is read only from
            // a failed result.
            ASSERT_FALSE(got) << c.text;
            EXPECT_EQ(got.error().text(), "channel name is empty");
        } else {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(*got, c.want);
        }
    }
    const auto login = twitch_login("somechan");
    // The order is part of the check: IRC expects PASS ahead of NICK, and the channel is joined
    // last.
    EXPECT_EQ(login, (std::array<std::string, 4>{"CAP REQ :twitch.tv/tags", "PASS QUARTZBELL", "NICK justinfan48213",
                                                  "JOIN #somechan"}));
}

TEST(IrcChatLine, OfferIds) {
    // The platform is put in front of the message id because intake remembers ids across all
    // platforms; without it, equal ids from two services would count as repeats.
    const auto tagged = irc_incoming(Platform::Twitch, IrcLine{"u", "U", "t", "abc"});
    EXPECT_EQ(tagged.id, "Twitch:abc");
    EXPECT_EQ(tagged.user, "u");
    EXPECT_EQ(tagged.author, "U");
    EXPECT_EQ(tagged.text, "t");
    EXPECT_TRUE(tagged.username.empty());
    EXPECT_FALSE(tagged.avatar || tagged.photo);

    // Lines without an id draw on one counter shared by both platforms, so the Twitch line gets
    // the number after the Irc one. The start is read first because earlier calls may already have
    // moved it.
    const std::uint64_t next = IRC_GENERATED_ID.load();
    EXPECT_EQ(irc_incoming(Platform::Irc, IrcLine{"u", "U", "t", std::nullopt}).id, fmt::format("Irc:#{}", next));
    EXPECT_EQ(irc_incoming(Platform::Twitch, IrcLine{"u", "U", "t", std::nullopt}).id,
              fmt::format("Twitch:#{}", next + 1));
}

}  // namespace

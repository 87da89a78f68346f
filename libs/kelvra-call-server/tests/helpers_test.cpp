/*
 * Checks the token, text-cleaning and ICE server helpers against exact results. The cases also fix
 * the order of the cleaning steps, because dropping, cutting and trimming each change what the
 * next one sees. Chat keeps its newlines, is trimmed at both ends and yields nothing when no text
 * is left, while a guest name loses newlines, keeps its outer spaces and may be empty.
 */
#include <set>

#include <gtest/gtest.h>

#include "kelvra/call_signal/helpers.hpp"

namespace kelvra_call_signal {
namespace {

TEST(RandomToken, HexOfSixteenRandomBytes) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto t = random_token();
        // Sixteen bytes at two hex digits each make 32 characters.
        ASSERT_EQ(t.size(), 32u);
        ASSERT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    // The set merges duplicates, so a full count means that no token repeated.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(CleanChat, Cases) {
    // With a space after it, this fills the limit of 1000 exactly. Trimming has to follow the cut:
    // done the other way round, the space would stay at the end.
    const std::string a999(999, 'a');
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // The literal "a\xff" "b" is split because \xffb would be read as a single escape. Its invalid
    // byte comes back as U+FFFD, three bytes long.
    const Case cases[] = {
        {"", std::nullopt},
        {"     ", std::nullopt},
        {"\t\r", std::nullopt},
        {"\n\n", std::nullopt},
        {"\x01\x7f\xc2\x80\xc2\x9f", std::nullopt},  // C0, DEL and C1 controls
        {"a\tb\r\nc", "ab\nc"},
        {"one\ntwo\xc2\xa0three", "one\ntwo\xc2\xa0three"},
        {"\xc2\xa0 mid \xe3\x80\x80\n", "mid"},  // no-break and ideographic spaces trimmed
        {std::string(1200, 'x'), std::string(1000, 'x')},
        {a999 + " " + std::string(200, 'b'), a999},  // the space is the 1000th kept and is trimmed
        {std::string(1000, '\x01') + "kept", "kept"},  // dropped characters do not count
        {"\xf0\x9f\x98\x80\xc3\xa9", "\xf0\x9f\x98\x80\xc3\xa9"},
        {"a\xff" "b", "a\xef\xbf\xbd" "b"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_chat(c.in), c.out) << c.in.substr(0, 40);
    // Characters, not bytes: 1000 two-byte letters are kept whole.
    std::string e1200;
    // 1200 letters take 2400 bytes, and the cut to 1000 characters leaves 2000.
    for (int i = 0; i < 1200; ++i) e1200 += "\xc3\xa9";
    EXPECT_EQ(clean_chat(e1200), e1200.substr(0, 2000));
}

TEST(CleanGuestName, Cases) {
    struct Case {
        std::string in;
        std::string out;
    };
    std::string u50;
    // Three bytes per character: the limit of 40 characters keeps 120 of the 150 bytes.
    for (int i = 0; i < 50; ++i) u50 += "\xe4\xbd\xa0";
    const Case cases[] = {
        {"  Bob\n", "  Bob"},
        {std::string(50, 'n'), std::string(40, 'n')},
        {"\x01\n\t\x7f\xc2\x85", ""},
        {"", ""},
        {"A\tB ", "AB "},
        {u50, u50.substr(0, 120)},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_guest_name(c.in), c.out) << c.in;
}

TEST(DefaultIceServers, OnePublicStunServer) {
    auto list = default_ice_servers();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].urls.size(), 1u);
    EXPECT_TRUE(list[0].urls[0].starts_with("stun:"));
    EXPECT_TRUE(list[0].urls[0].ends_with(":19302"));
    EXPECT_FALSE(list[0].username);
    EXPECT_FALSE(list[0].credential);
}

}  // namespace
}  // namespace kelvra_call_signal

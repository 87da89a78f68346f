// The call settings file: first run, the reader's rules, the exact saved text, protected secrets and
// keeping an unusable file aside.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "call/config.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/protect.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/files.hpp"

namespace {

namespace fs = std::filesystem;
namespace rig = kelvra::testing;
using namespace kelvra_2::call;
using ::testing::HasSubstr;
using ::testing::Not;

fs::path config_dir() { return rig::test_home() / ".config" / "kelvra"; }
fs::path settings_file() { return config_dir() / "call-settings.json"; }

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_file(const fs::path& path) {
    auto text = kelvra::files::read_all(path);
    return text ? *text : std::string();
}

std::vector<fs::path> files_starting(const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(config_dir(), ec))
        if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
    return found;
}

void clear_config() {
    std::error_code ec;
    fs::remove_all(config_dir(), ec);
}

kelvra::Result<void> save_now(const CallConfig& c) {
    auto writer = config_writer();
    if (!writer) return kelvra::fail("no settings writer");
    c.save(*writer);
    return writer->flush();
}

bool all_hex(const std::string& s, std::size_t n) {
    return s.size() == n && std::regex_match(s, std::regex("[0-9a-f]+"));
}

std::size_t warnings(const rig::LogCapture& log) { return rig::count(log.text(), " warning "); }

// Loads a file holding `text` from a clean settings folder.
CallConfig::Loaded load_text(const std::string& text) {
    clear_config();
    write_file(settings_file(), text);
    return CallConfig::load();
}

TEST(CallSettings, FirstRunWritesTheDefaultsProtectedAndKeepsThem) {
    clear_config();
    auto first = CallConfig::load();
    EXPECT_TRUE(first.generated);
    CallConfig& c = first.config;
    EXPECT_TRUE(all_hex(c.room, 12)) << c.room;
    EXPECT_TRUE(all_hex(c.secret, 32));
    ASSERT_EQ(c.tokens.size(), kSlots);
    for (const auto& t : c.tokens) EXPECT_TRUE(all_hex(t, 16)) << t;
    EXPECT_NE(c.tokens[0], c.tokens[1]);
    EXPECT_EQ(c.volumes, std::vector<float>(kSlots, 1.0f));
    EXPECT_EQ(c.slot_settings, std::vector<SlotSettings>(kSlots));
    EXPECT_EQ(c.port, 8443);
    EXPECT_EQ(c.srt_base_port, 9001);
    EXPECT_EQ(c.return_source, SourceKind(SourceKind::TestPattern{}));
    EXPECT_FALSE(c.microphone);
    EXPECT_TRUE(c.waiting_room);

    c.turn_url = "turn:turn.example.net";
    c.turn_pass = "turn-password-1";
    ASSERT_TRUE(save_now(c));

    struct stat st {};
    ASSERT_EQ(::stat(settings_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = read_file(settings_file());
    EXPECT_THAT(text, Not(HasSubstr(c.secret)));
    EXPECT_THAT(text, Not(HasSubstr("turn-password-1")));
    EXPECT_THAT(text, HasSubstr("\"room\": \"" + c.room + "\""));
    EXPECT_THAT(text, HasSubstr("    1.0,\n"));
    EXPECT_THAT(text, HasSubstr("\"microphone\": null"));
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '}');

    // Keys in the file's order.
    const char* keys[] = {"mode",        "port",         "relay_url",     "room",          "secret",
                          "tokens",      "turn_url",     "turn_user",     "turn_pass",     "srt_enabled",
                          "srt_base_port", "return_source", "microphone", "volumes",       "slot_settings",
                          "waiting_room", "full_hd",     "record_dir"};
    std::size_t at = 0;
    for (const char* k : keys) {
        auto found = text.find(fmt::format("\n  \"{}\": ", k));
        ASSERT_NE(found, std::string::npos) << k;
        EXPECT_GT(found, at) << k;
        at = found;
    }

    auto again = CallConfig::load();
    EXPECT_FALSE(again.generated);
    EXPECT_EQ(again.config, c);
}

TEST(CallSettings, ReaderTable) {
    struct Case {
        const char* name;
        std::string text;
        bool usable;  // false: the defaults, the file kept aside
        std::function<void(const CallConfig&)> check;
    };
    const std::string room_a = R"("room": "aaaaaaaaaaaa")";
    const std::vector<Case> cases = {
        {"a port with a fraction", R"({"room": "aaaaaaaaaaaa", "port": 8443.0})", false, nullptr},
        {"a port past 16 bits", R"({"room": "aaaaaaaaaaaa", "port": 70000})", false, nullptr},
        {"a null port", R"({"room": "aaaaaaaaaaaa", "port": null})", false, nullptr},
        {"a bare Guest feed", R"({"room": "aaaaaaaaaaaa", "slot_settings": [{"feed": "Guest"}]})", false, nullptr},
        {"three tokens", R"({"room": "aaaaaaaaaaaa", "tokens": ["t0", "t1", "t2"]})", true,
         [](const CallConfig& c) {
             ASSERT_EQ(c.tokens.size(), kSlots);
             EXPECT_EQ(c.tokens[0], "t0");
             EXPECT_EQ(c.tokens[2], "t2");
             for (std::size_t i = 3; i < kSlots; ++i) EXPECT_TRUE(all_hex(c.tokens[i], 16)) << c.tokens[i];
         }},
        {"ten tokens", R"({"tokens": ["0","1","2","3","4","5","6","7","8","9"]})", true,
         [](const CallConfig& c) { EXPECT_EQ(c.tokens, (std::vector<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"})); }},
        {"one volume", R"({"volumes": [0.5]})", true,
         [](const CallConfig& c) {
             EXPECT_EQ(c.volumes, (std::vector<float>{0.5f, 1, 1, 1, 1, 1, 1, 1}));
         }},
        {"a Guest feed past the last slot", R"({"slot_settings": [{"feed": {"Guest": 9}}, {"quality": "High"}]})", true,
         [](const CallConfig& c) {
             EXPECT_EQ(c.slot_settings[0].feed, ReturnFeed(feed::Guest{9}));
             EXPECT_EQ(c.slot_settings[1].quality, Quality::High);
             EXPECT_TRUE(c.slot_settings[1].hears_show);
             EXPECT_EQ(c.slot_settings[1].feed, ReturnFeed(feed::Shared{}));
         }},
        {"an enum as a one-key object", R"({"mode": {"Relay": null}, "slot_settings": [{"feed": {"Off": null}}]})", true,
         [](const CallConfig& c) {
             EXPECT_EQ(c.mode, ServerMode::Relay);
             EXPECT_EQ(c.slot_settings[0].feed, ReturnFeed(feed::Off{}));
         }},
        {"the array form", R"(["Relay", 9000])", true,
         [](const CallConfig& c) {
             EXPECT_EQ(c.mode, ServerMode::Relay);
             EXPECT_EQ(c.port, 9000);
         }},
        {"an empty microphone name", R"({"microphone": ""})", true,
         [](const CallConfig& c) {
             ASSERT_TRUE(c.microphone);
             EXPECT_EQ(*c.microphone, "");
         }},
        {"a null microphone", R"({"microphone": null})", true, [](const CallConfig& c) { EXPECT_FALSE(c.microphone); }},
        {"a slot as an array", R"({"slot_settings": [["Multiview", false]]})", true,
         [](const CallConfig& c) {
             EXPECT_EQ(c.slot_settings[0].feed, ReturnFeed(feed::Multiview{}));
             EXPECT_FALSE(c.slot_settings[0].hears_show);
         }},
        {"a stream return source", R"({"return_source": {"Stream": {"url": "srt://127.0.0.1:9100"}}})", true,
         [](const CallConfig& c) {
             EXPECT_EQ(c.return_source, SourceKind(SourceKind::Stream{"srt://127.0.0.1:9100"}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_text(c.text);
        if (!c.usable) {
            EXPECT_NE(loaded.config.room, "aaaaaaaaaaaa");
            EXPECT_TRUE(loaded.generated);
            EXPECT_EQ(loaded.config.port, 8443);
            EXPECT_EQ(files_starting("call-settings.json.bad-").size(), 1u);
            continue;
        }
        EXPECT_TRUE(files_starting("call-settings.json.bad-").empty());
        c.check(loaded.config);
    }
}

TEST(CallSettings, BlankOrMissingRoomSecretAndTokensAreGeneratedAndMustBeSaved) {
    auto loaded = load_text(R"({"room": "", "secret": "", "tokens": ["", "keep"], "port": 9443})");
    EXPECT_TRUE(loaded.generated);
    EXPECT_TRUE(all_hex(loaded.config.room, 12));
    EXPECT_TRUE(all_hex(loaded.config.secret, 32));
    EXPECT_TRUE(all_hex(loaded.config.tokens[0], 16));
    EXPECT_EQ(loaded.config.tokens[1], "keep");
    EXPECT_EQ(loaded.config.port, 9443);

    // "{}" too: without a save the links would change at every start.
    EXPECT_TRUE(load_text("{}").generated);

    // A complete file generates nothing.
    CallConfig full = CallConfig::defaults();
    ASSERT_TRUE(save_now(full));
    EXPECT_FALSE(CallConfig::load().generated);
}

TEST(CallSettings, UnknownKeysGoAndPlainSecretsAreProtectedAtTheNextSave) {
    auto loaded = load_text(R"({"room": "bbbbbbbbbbbb", "secret": "plain-secret-77", "turn_pass": "plain-pass-77",
        "tokens": ["0","1","2","3","4","5","6","7"], "future_key": {"deep": [1, 2, {"x": null}]}})");
    EXPECT_FALSE(loaded.generated);
    EXPECT_EQ(loaded.config.secret, "plain-secret-77");
    EXPECT_EQ(loaded.config.turn_pass, "plain-pass-77");
    ASSERT_TRUE(save_now(loaded.config));
    const std::string text = read_file(settings_file());
    EXPECT_THAT(text, Not(HasSubstr("future_key")));
    EXPECT_THAT(text, Not(HasSubstr("plain-secret-77")));
    EXPECT_THAT(text, Not(HasSubstr("plain-pass-77")));
    EXPECT_THAT(text, HasSubstr("\"secret\": \"kvenc1:"));
    auto again = CallConfig::load();
    EXPECT_EQ(again.config.secret, "plain-secret-77");
    EXPECT_EQ(again.config.turn_pass, "plain-pass-77");
}

TEST(CallSettings, TheSavedTextIsExact) {
    clear_config();
    CallConfig c = CallConfig::defaults();
    c.mode = ServerMode::Relay;
    c.port = 8443;
    c.relay_url = "https://relay.example.net/call/";
    c.room = "0123456789ab";
    c.secret = "00112233445566778899aabbccddeeff";
    for (std::size_t i = 0; i < kSlots; ++i) c.tokens[i] = fmt::format("{:016x}", 0xa0 + i);
    c.turn_url = "turn:turn.example.net:3478";
    c.turn_user = "host \"one\"";
    c.turn_pass = "pw";
    c.srt_base_port = 9101;
    c.return_source = SourceKind::Stream{"srt://127.0.0.1:9100"};
    c.microphone = "Headset Microphone";
    c.volumes = {0.5f, 1.0f, 0.1f, 1.4f, 1.0f, 1.0f, 1.0f, 0.0f};
    c.slot_settings[1] = SlotSettings{feed::Guest{2}, false, Quality::High, "Ana"};
    c.slot_settings[2].feed = feed::Multiview{};
    c.slot_settings[3].feed = feed::Off{};
    c.slot_settings[3].quality = Quality::Low;
    c.waiting_room = false;
    c.full_hd = true;
    c.record_dir = "/srv/call recordings";
    auto text = c.encode();
    ASSERT_TRUE(text) << text.error().text();
    // The protected forms differ on every save (fresh nonces); the rest is fixed byte for byte.
    const std::string fixed = std::regex_replace(*text, std::regex("kvenc1:[A-Za-z0-9_-]+"), "<protected>");
    EXPECT_EQ(fixed, read_file(fs::path(KELVRA_CALL_TEST_DATA) / "expected-settings.json"));
}

TEST(CallSettings, ASecretProtectedUnderAnotherKeyIsReplacedAndTheRestKept) {
    clear_config();
    rig::LogCapture log;
    auto foreign_secret = kelvra::protect::seal("secret-of-elsewhere");
    auto foreign_pass = kelvra::protect::seal("pass-of-elsewhere");
    ASSERT_TRUE(foreign_secret && foreign_pass);
    fs::remove(*kelvra::protect::key_path());
    ASSERT_TRUE(kelvra::protect::seal("x"));
    write_file(settings_file(), fmt::format(R"({{"room": "cccccccccccc", "secret": "{}", "turn_pass": "{}",
        "turn_user": "me", "tokens": ["0","1","2","3","4","5","6","7"], "port": 9555}})",
                                            *foreign_secret, *foreign_pass));
    auto loaded = CallConfig::load();
    EXPECT_TRUE(loaded.generated);
    EXPECT_TRUE(all_hex(loaded.config.secret, 32));
    EXPECT_EQ(loaded.config.turn_pass, "");
    EXPECT_EQ(loaded.config.turn_user, "me");
    EXPECT_EQ(loaded.config.room, "cccccccccccc");
    EXPECT_EQ(loaded.config.port, 9555);
    EXPECT_EQ(warnings(log), 1u);
    EXPECT_THAT(log.text(), Not(HasSubstr(*foreign_secret)));
    EXPECT_THAT(log.text(), Not(HasSubstr("elsewhere")));
    EXPECT_TRUE(files_starting("call-settings.json.bad-").empty());

    ASSERT_TRUE(save_now(loaded.config));
    EXPECT_EQ(CallConfig::load().config.secret, loaded.config.secret);
}

TEST(CallSettings, APathThatIsNotUtf8KeepsTheOldFile) {
    clear_config();
    rig::LogCapture log;
    CallConfig c = CallConfig::defaults();
    ASSERT_TRUE(save_now(c));
    const std::string old = read_file(settings_file());
    c.record_dir = fs::path(std::string("/rec/\xff\xfe"));
    auto writer = config_writer();
    ASSERT_TRUE(writer);
    c.save(*writer);
    ASSERT_TRUE(writer->flush());
    EXPECT_EQ(read_file(settings_file()), old);
    EXPECT_EQ(warnings(log), 1u);
}

}  // namespace

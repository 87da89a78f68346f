// The settings file: what reads, what falls back to the defaults, and how it is written.

#include <regex>

#include <gtest/gtest.h>

#include "app/saved.hpp"
#include "app_rig.hpp"
#include "kelvra/json/json.hpp"

namespace kelvra_4::app {
namespace {

using kelvra_4::testing::mode_of;
using kelvra_4::testing::read_file;
namespace fs = std::filesystem;

TEST(SocialSaved, ReadsObjectsAndArraysAndRefusesWholeFilesThatAreWrong) {
    Saved port_only;
    port_only.port = 9000;
    // A member the record does not know is skipped, nested values and all, so the result equals
    // the one with the port alone.
    Saved theme = port_only;
    Saved array;
    // The array form goes by position, with the port as the seventh element.
    array.port = 9123;
    Saved disabled;
    disabled.sources.emplace_back(false, model::SourceConfig::Twitch{"chan"});

    struct Case {
        std::string text;
        std::optional<Saved> expect;  // none: an error
    } cases[] = {
        {"{}", Saved{}},
        {"  {\"port\": 9000}\n\t", port_only},
        {"{\"port\": 9000, \"theme\": {\"dark\": [1, 2]}}", theme},
        {"[[],\"\",\"\",\"\",[],false,9123]", array},
        {"{\"sources\": [[false, {\"Twitch\": {\"channel\": \"chan\"}}]]}", disabled},
        {"{\"port\": 70000}", std::nullopt},
        {"{\"port\": 1, \"port\": 2}", std::nullopt},
        {"{\"auto_secs\": -1}", std::nullopt},
        {"{\"repeat\": \"yes\"}", std::nullopt},
        {"{\"sources\": [[true]]}", std::nullopt},
        {"{\"sources\": [[true, {\"Twitch\": {\"channel\": \"a\"}}, 3]]}", std::nullopt},
        {"{} {}", std::nullopt},
        {"", std::nullopt},
    };
    // One bad member refuses the whole text: a port of 70000 does not fit 16 bits, and a repeated
    // key, a negative count or a second document after the first is an error too.
    for (const auto& c : cases) {
        auto got = decode(c.text);
        if (c.expect) {
            ASSERT_TRUE(got) << c.text << ": " << got.error().text();
            EXPECT_EQ(*got, *c.expect) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST(SocialSaved, TheDefaultRecordIsTheCheckedInFile) {
    auto text = encode(Saved{});
    ASSERT_TRUE(text);
    // The comparison is byte for byte, so a new field or a changed default means updating the
    // checked-in file as well.
    EXPECT_EQ(*text, read_file(fs::path(KELVRA_SOCIAL_TEST_DATA) / "social-settings-default.json"));
    EXPECT_TRUE(text->starts_with("{\n  \"sources\": []"));
    EXPECT_TRUE(text->ends_with("}"));
    // What is written reads back as the same record, secrets and favourites included.
    Saved full;
    full.sources.emplace_back(true, model::SourceConfig::YouTube{"v1", "secret-key"});
    full.favourites.push_back(model::Comment{.id = 5, .author = "Ann", .text = "hi", .time = "10:00:00"});
    full.web_key = "0a1b2c3d";
    auto round = encode(full);
    ASSERT_TRUE(round);
    EXPECT_EQ(decode(*round).value(), full);
}

TEST(SocialSaved, AnUnreadableFileIsKeptAsideAndTheDefaultsAreUsed) {
    const fs::path dir = kelvra::testing::temp_dir("saved");
    const fs::path path = dir / "social-settings.json";
    // The port is out of range but the key is readable. Getting plain defaults back shows that
    // nothing is salvaged from a refused file.
    std::ofstream(path) << "{\"port\": 70000, \"web_key\": \"keep\"}";
    EXPECT_EQ(load(path), Saved{});
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A single entry means that the file was renamed, not copied, and that load() did not write a
    // new one.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].starts_with("social-settings.json.bad-")) << names[0];
    // A missing file and a missing path are ordinary cases that give the defaults.
    EXPECT_EQ(load(dir / "missing.json"), Saved{});
    EXPECT_EQ(load(std::nullopt), Saved{});
}

TEST(SocialSaved, ABurstOfSavesEndsWithTheLastAndTheFileIsPrivate) {
    // The test does not create this last directory, so its mode, checked below, is the writer's
    // doing.
    const fs::path dir = kelvra::testing::temp_dir("saved") / "kelvra";
    const fs::path path = dir / "social-settings.json";
    auto writer = saved_writer(path);
    ASSERT_TRUE(writer);
    Saved s;
    for (int i = 0; i < 200; ++i) {
        s.blocked = "word" + std::to_string(i);
        save(s, *writer);
    }
    // A save may still be pending when save() returns, so the file is read only after the flush.
    // Just the last of the 200 values has to be there.
    ASSERT_TRUE(writer->flush());
    EXPECT_EQ(decode(read_file(path)).value().blocked, "word199");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(dir), 0700u);
    // Without a path there is no writer, so callers must check before using it.
    EXPECT_FALSE(saved_writer(std::nullopt));
}

}  // namespace
}  // namespace kelvra_4::app

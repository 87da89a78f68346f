// The replay program's settings file: what reads, what falls back to the defaults (keeping the file
// aside once), the exact text written, and the writer's newest-wins saves.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "app/saved.hpp"
#include "kelvra/testing/files.hpp"

namespace fs = std::filesystem;
using namespace kelvra_3::app;
using kelvra_media::input::SourceKind;

namespace {

// The temporary stream is closed at the end of the statement, so the text is on disk before a
// following load. An existing file is replaced, and binary mode keeps the bytes as given.
void write(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// Gives an empty string when the file can't be opened, so a missing file shows up as a failed
// comparison.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Counts by prefix, because what follows "bad-" differs from file to file. The directory must
// exist, or the iterator throws.
std::size_t kept_aside(const fs::path& dir) {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("replay-settings.json.bad-")) ++n;
    return n;
}

TEST(ReplaySaved, ReadTable) {
    Saved one_channel;
    one_channel.two_channels = false;
    // Only width and disk are set, so the fps missing from the text must come out as its default.
    Saved no_fps;
    no_fps.settings.width = 640;
    no_fps.settings.disk = true;
    // The array form goes by position. Fields not set here must equal the defaults, so the second
    // URL and the true in that row have to match them. The spaces in " a " must survive.
    Saved array_form;
    array_form.output_url = " a ";
    array_form.transition = kelvra_3::playlist::Transition::Cut;
    Saved fade_object;
    // two_channels comes after the unknown key in the text, so the reader has to skip the whole
    // nested value and carry on.
    Saved unknown_key;
    unknown_key.two_channels = false;
    struct Case {
        std::string name;
        std::optional<std::string> text;  // none: no file
        Saved expected;
        bool bad;
    };
    // A valid camera, used beside a two_channels of the wrong type: one bad key drops the whole
    // file, good cameras included.
    const std::string cam = R"(["Cam", "TestPattern"])";
    // "{}" and "fps 30.0" both expect Saved{}; only the bad flag tells an accepted file from a
    // rejected one.
    const Case cases[] = {
        {"missing", std::nullopt, Saved{}, false},
        {"{}", "{}", Saved{}, false},
        {"[]", "[]", Saved{}, false},
        {"one channel", R"({"two_channels":false})", one_channel, false},
        {"settings without fps", R"({"settings":{"width":640,"disk":true}})", no_fps, false},
        {"array form", R"([{}, [], " a ", "srt://:9201?mode=listener", true, "Cut"])", array_form, false},
        {"Fade as an object", R"({"transition": {"Fade": null}})", fade_object, false},
        {"unknown key", R"({"future": [1, {"x": 2}], "two_channels": false})", unknown_key, false},
        {"seven elements", R"([{}, [], "a", "b", true, "Cut", 1])", Saved{}, true},
        {"fps 30.0", R"({"settings":{"fps":30.0}})", Saved{}, true},
        {"camera of three", R"({"cameras":[["Cam", "TestPattern", 1]]})", Saved{}, true},
        {"unknown source kind", R"({"cameras":[["Cam", "Hologram"]]})", Saved{}, true},
        {"byte-order mark", "\xEF\xBB\xBF{}", Saved{}, true},
        {"fade in lower case", R"({"transition":"fade"})", Saved{}, true},
        {"text after the value", R"({} x)", Saved{}, true},
        {"cameras beside a bad key", R"({"cameras":[)" + cam + R"(], "two_channels": 1})", Saved{}, true},
    };
    for (const auto& c : cases) {
        // Each case needs a directory of its own, or files kept aside by earlier cases would be
        // counted again.
        const fs::path dir = kelvra::testing::temp_dir("replay-saved-read");
        const fs::path file = dir / "replay-settings.json";
        if (c.text) write(file, *c.text);
        EXPECT_EQ(load(file), c.expected) << c.name;
        EXPECT_EQ(kept_aside(dir), c.bad ? 1u : 0u) << c.name;
        // Kept aside once: a second read finds no file and gives the defaults quietly.
        if (c.bad) {
            EXPECT_EQ(load(file), Saved{}) << c.name;
            EXPECT_EQ(kept_aside(dir), 1u) << c.name;
        }
    }
}

TEST(ReplaySaved, WrittenText) {
    const fs::path golden = fs::path(KELVRA_REPLAY_GOLDEN) / "replay-settings-defaults.json";
    auto text = encode(Saved{});
    ASSERT_TRUE(text) << text.error().text();
    // Compared byte for byte, so a change to a default, the key order or the indentation needs a
    // new golden file.
    EXPECT_EQ(*text, slurp(golden));
    EXPECT_NE(text->back(), '\n');

    Saved s;
    s.cameras = {{"Cam 1", SourceKind::TestPattern{}}, {"Clip", SourceKind::File{"/v/a b.mp4", true}}};
    s.settings.fps = 50;
    s.output_url = "srt://:9300?mode=listener&passphrase=secret phrase";
    s.transition = kelvra_3::playlist::Transition::Cut;
    text = encode(s);
    ASSERT_TRUE(text);
    // A camera is a nested pair over several lines.
    EXPECT_NE(text->find("  \"cameras\": [\n    [\n      \"Cam 1\",\n      \"TestPattern\"\n    ],"), std::string::npos)
        << *text;
    EXPECT_EQ(kelvra::json::read<Saved>(*text), s);
}

TEST(ReplaySaved, SavesAreNewestWinsAndPrivate) {
    // Nothing here creates the "kelvra" folder, so saving must also work when it is missing.
    const fs::path dir = kelvra::testing::temp_dir("replay-saved-write") / "kelvra";
    const fs::path file = dir / "replay-settings.json";
    Saved s;
    {
        auto writer = saved_writer(file);
        ASSERT_TRUE(writer);
        // The last save carries buffer_secs 999, and that is the value the load after the block
        // must find.
        for (std::uint32_t i = 0; i < 1000; ++i) {
            s.settings.buffer_secs = i;
            save(s, *writer);
        }
        ASSERT_TRUE(writer->flush());
    }
    EXPECT_EQ(load(file), s);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0600 leaves reading and writing to the owner
    // alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A change handed over just before the writer goes is on disk once it has gone.
    {
        auto writer = saved_writer(file);
        // buffer_secs is still 999 here, so the final comparison covers both changes.
        s.two_channels = false;
        save(s, *writer);
    }
    EXPECT_EQ(load(file), s);
}

}  // namespace

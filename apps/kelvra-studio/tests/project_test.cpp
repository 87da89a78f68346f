// Project files: a show saved and opened again, and every way a file can fail to open or to save.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/testing/env.hpp"
#include "settings/project.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvra_1::engine;
using kelvra_1::engine::actions::Action;
using kelvra_1::settings::Project;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A folder of the test's own.
fs::path folder() {
    // Named after the running test, so tests do not see each other's files. Repeated calls within
    // a test return the same folder, and it can only be called while a test runs.
    fs::path dir = kelvra::testing::test_home() / "shows" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir);
    return dir;
}

// The temporary stream is closed at the end of the statement, so the text is on disk before the
// caller loads it. Binary mode keeps the bytes as given.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A file that opens gives "loaded" instead of an error, so a row that should have been refused
// fails with a readable difference. Each call overwrites the same file.
std::string load_error(const std::string& text) {
    fs::path path = folder() / "case.kelvra";
    write_file(path, text);
    auto p = Project::load(path);
    return p ? "loaded" : p.error().text();
}

// A show with six kinds of source and the values that are easy to lose in a file. The order of the
// inputs matters: a test below replaces the source of inputs[2], the clip.
Project show() {
    Project p;
    p.video = {1920, 1080, 25};
    InputConfig cam = InputConfig::new_("Cam 1", SourceKind::Camera{"USB Camera", std::string("USB Mic")});
    cam.layers = {LayerConfig{"Logo", {0.75f, 0.05f, 0.2f, 0.1f}}};
    cam.triggers.on_live = {Action::Stinger{2}};
    cam.triggers.on_end = {Action::Cut{}, Action::OverlayToggle{1, 3}};
    cam.volume = 0.8f;
    InputConfig logo = InputConfig::new_("Logo", SourceKind::Image{"/media/logo.png"});
    logo.overlay_position = OverlayPosition::TopRight;
    // The quotation marks in the path have to be escaped on saving and restored on loading.
    InputConfig clip = InputConfig::new_("Clip", SourceKind::File{"/media/intro \"final\".mp4", true});
    clip.buses = 0b101;
    clip.vavivorozud = true;
    InputConfig mic = InputConfig::new_("Mic", SourceKind::Microphone{"Headset"});
    mic.muted = true;
    InputConfig multi = InputConfig::new_("Multi", SourceKind::Color{{0, 0, 0, 255}});
    // The sub-mix refers to other inputs by name, so these have to match the names given above.
    multi.submix = SubMix{{"Cam 1", "Clip"}, 1};
    p.inputs = {cam, logo, clip, mic, multi, InputConfig::new_("Bars", SourceKind::TestPattern{})};
    // The empty slot in the middle must keep its place, or the third stinger would move up to the
    // second.
    p.stingers = {StingerConfig{"/clips/a.webm", 0.5f}, std::nullopt, StingerConfig{"/clips/c.mov", 0.25f}};
    return p;
}

TEST(ProjectFile, AShowSavedOpensAgainTheSame) {
    const fs::path path = folder() / "show.kelvra";
    const Project p = show();
    ASSERT_TRUE(p.save(path));
    auto text = kelvra::files::read_all(path);
    ASSERT_TRUE(text);
    // Fixes the layout that other readers of the file see: the format tag first, and two spaces
    // for each level.
    EXPECT_THAT(*text, StartsWith("{\n  \"format\": \"kelvra-studio-1\",\n  \"video\": {\n    \"width\": 1920,"));
    EXPECT_NE(text->back(), '\n');
    auto loaded = Project::load(path);
    ASSERT_TRUE(loaded) << loaded.error().text();
    // Compares whole projects, so numbers such as 0.8f must come back as exactly the same float.
    EXPECT_EQ(*loaded, p);

    // Saving again replaces the file whole.
    Project smaller = p;
    // One input instead of six makes the new text shorter than the old. If the rest of the old
    // file were left behind it, loading would fail on trailing characters.
    smaller.inputs.resize(1);
    ASSERT_TRUE(smaller.save(path));
    EXPECT_EQ(*Project::load(path), smaller);
}

TEST(ProjectFile, WithoutStingersTheListIsEmpty) {
    fs::path path = folder() / "plain.kelvra";
    // Two things at once: the missing "stingers" is read as an empty list, and the unknown key
    // "notes" is skipped.
    write_file(path, R"({"format": "kelvra-studio-1", "video": {"width": 1280, "height": 720, "fps": 30},
                         "inputs": [], "notes": "from a later version"})");
    auto p = Project::load(path);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_TRUE(p->stingers.empty());
    EXPECT_TRUE(p->inputs.empty());
}

TEST(ProjectFile, FilesThatDoNotOpenSayWhy) {
    const std::string video = R"("video": {"width": 1280, "height": 720, "fps": 30})";
    // Complete except for `audio_follows_video`, the field that its row expects to be reported.
    const std::string input = R"({"name": "Bars", "kind": "TestPattern", "volume": 1.0, "muted": false})";
    struct Row {
        std::string file;
        std::string error;
    };
    // A missing field is reported at the closing brace of its object: without the format tag the
    // text is 1 + 50 + 15 = 66 characters long, hence column 66. A repeated field is reported at
    // the end of its second key. Changing the texts above shifts these columns.
    const std::vector<Row> rows{
        {R"({"format": "kelvra-studio-2", )" + video + R"(, "inputs": []})", "not a Kelvra 1 project"},
        {R"({"format": "something else", )" + video + R"(, "inputs": []})", "not a Kelvra 1 project"},
        {"{" + video + R"(, "inputs": []})", "missing field `format` at line 1 column 66"},
        // A title template fails on what a project needs, before its tag is looked at.
        {R"({"format": "kelvra-title-1", "name": "Lower third", "layers": []})",
         "missing field `video` at line 1 column 65"},
        {R"({"format": "kelvra-studio-1", )" + video + R"(, "inputs": [)" + "\n    " + input + "\n]}",
         "missing field `audio_follows_video` at line 2 column 74"},
        {R"({"format": "kelvra-studio-1", )" + video + R"(, "inputs": []} x)",
         "trailing characters at line 1 column 97"},
        {R"({"format": "kelvra-studio-1", "video": {"width": 0, "height": 720, "fps": 30}, "inputs": []})",
         "canvas width 0 is not an even number from 16 to 7680"},
        {R"({"format": "kelvra-studio-1", )" + video + R"(, "inputs": [], "format": "kelvra-studio-1"})",
         "duplicate field `format` at line 1 column 104"},
    };
    // The messages are compared whole, position included, and every row is tried even after one
    // has failed.
    for (const auto& row : rows) EXPECT_EQ(load_error(row.file), row.error) << row.file;

    auto missing = Project::load(folder() / "nowhere.kelvra");
    ASSERT_FALSE(missing);
    // Only the file name is looked for.
    EXPECT_THAT(missing.error().text(), HasSubstr("nowhere.kelvra"));
}

TEST(ProjectFile, SavesThatCannotBeDoneSayWhyAndWriteNothing) {
    Project p = show();
    auto no_folder = p.save(folder() / "missing" / "show.kelvra");
    ASSERT_FALSE(no_folder);
    EXPECT_THAT(no_folder.error().text(), HasSubstr("missing"));
    // Saving must not create the missing folder on its way to the error.
    EXPECT_FALSE(fs::exists(folder() / "missing"));

    // The bytes ff and fe never occur in UTF-8, so this path cannot be written as JSON text.
    p.inputs[2].kind = SourceKind::File{fs::path(std::string("/media/\xff\xfe.mp4")), false};
    const fs::path path = folder() / "bad.kelvra";
    auto bad = p.save(path);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "path contains invalid UTF-8 characters");
    EXPECT_FALSE(fs::exists(path));
    // Beyond the missing project file, this shows that no temporary file was left behind either.
    EXPECT_TRUE(fs::is_empty(folder()));
}

}  // namespace

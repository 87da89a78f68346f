// Template files, the library folder and titles.json, on real files in the test's own HOME.

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/media/title/presets.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_5 {
namespace {

namespace fs = std::filesystem;
using testing::AppRig;

// The stream is a temporary, so the text is flushed and the file closed before the statement ends,
// and the next line of a test can read it. An existing file is truncated, and the tests use that
// to damage a good template. Nothing reports a failed open.
void write(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}
// A file that cannot be read turns into a marker text, so a comparison fails with a readable
// message instead of dereferencing an empty optional.
std::string read(const fs::path& p) {
    auto text = kelvra::files::read_all(p);
    return text ? *text : std::string("<unreadable>");
}

// Only the name differs from the default template, so its layers still draw something in
// thumbnails.
tmpl::Template named(std::string name) {
    tmpl::Template t = title::default_template();
    t.name = std::move(name);
    return t;
}

// Every message a task sends straight back.
std::vector<Message> sends(const kelvra_ui::Task& task) {
    std::vector<Message> out;
    // The message is copied out, so the result does not depend on the task. Each Send is taken to
    // carry a Message; the cast is not checked.
    for (auto* s : task.all<kelvra_ui::effect::Send>()) out.push_back(*s->message.as<Message>());
    return out;
}

// The one dialog of a task, answered with a path (or cancelled).
Message answer(const kelvra_ui::Task& task, std::optional<fs::path> path) {
    auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
    // It throws because the ASSERT macros only work in functions returning void. GoogleTest
    // reports the exception as a failure of the running test.
    if (dialogs.size() != 1) throw std::logic_error("expected one dialog");
    // A cancelled dialog is an empty list of paths, so without a path the list stays empty.
    std::vector<std::string> paths;
    if (path) paths.push_back(path->string());
    return *dialogs[0]->on_result(paths).as<Message>();
}

TEST(TitlesLibrary, AScanListsTemplateFilesInNameOrderWithoutOpeningWhatIsNotAFile) {
    const fs::path dir = kelvra::testing::temp_dir("scan");
    // The template is called B but the file b, and the list below expects "b": entries are named
    // after the file, not after the name stored inside it.
    ASSERT_TRUE(named("B").save(dir / "b.kvtitle"));
    // The extension matches whatever its case, and the listed name keeps its capital letter.
    ASSERT_TRUE(named("A").save(dir / "A.KVTITLE"));
    // In UTF-8 this name starts with byte 0xC3, which is above 'z' at 0x7A.
    ASSERT_TRUE(named("E").save(dir / "\u00e9t\u00e9.kvtitle"));
    ASSERT_TRUE(named("Z").save(dir / "z.kvtitle"));
    // A valid template under another extension is left out of the list.
    ASSERT_TRUE(named("C").save(dir / "c.json"));
    // std::filesystem treats a leading dot as part of the stem, so this name has no extension and
    // is not listed.
    ASSERT_TRUE(named("dot").save(dir / ".kvtitle"));
    // The extension alone decides what is listed. This file is well-formed JSON of another format,
    // so it appears without a thumbnail.
    write(dir / "other.kvtitle", R"({"format": "something-else", "a": 1})");
    fs::create_directory(dir / "x.kvtitle");
    // Opening a FIFO for reading blocks until a writer comes, so a scan that opened this entry
    // would hang the test.
    ASSERT_EQ(mkfifo((dir / "f.kvtitle").c_str(), 0600), 0);  // no writer ever opens it

    const auto entries = library::scan(dir);
    std::vector<std::string> names;
    std::vector<bool> thumbs;
    for (const auto& e : entries) {
        names.push_back(e.name);
        thumbs.push_back(e.thumbnail.has_value());
    }
    // Byte order of the lower-cased names puts the accented one after z.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "f", "other", "x", "z", "\u00e9t\u00e9"}));
    // The flags run parallel to the names: the FIFO f, the foreign file other and the directory x
    // have no picture, while the four real templates do.
    EXPECT_EQ(thumbs, (std::vector<bool>{true, true, false, false, false, true, true}));
    EXPECT_EQ(entries[0].path, dir / "A.KVTITLE");

    // The thumbnail is the picture over the small checkerboard: its top-left corner is uncovered.
    const auto& thumb = *entries[0].thumbnail;
    // These are assertions because the next check reads the pixel data by position.
    ASSERT_EQ(thumb.width, 240u);
    ASSERT_EQ(thumb.height, 135u);
    EXPECT_EQ(std::vector<std::uint8_t>(thumb.data.begin(), thumb.data.begin() + 4),
              (std::vector<std::uint8_t>{0x38, 0x3C, 0x46, 0xFF}));
    // A bare checkerboard would pass the corner check too, so this is what proves the template was
    // drawn over it.
    EXPECT_NE(thumb, library::checkerboard(240, 135, 8));  // the lower third shows

    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(library::scan(dir / "missing").empty());
}

TEST(TitlesLibrary, FreePathsReplaceForbiddenCharactersAndCountFromTwo) {
    const fs::path dir = kelvra::testing::temp_dir("free");
    struct Case {
        const char* name;
        const char* file;
    };
    // Each forbidden character becomes one underscore and outer spaces are trimmed, so the third
    // name keeps its q followed by seven underscores. A name that is blank after trimming falls
    // back to "title".
    const Case cases[] = {{"a/b:c", "a_b_c.kvtitle"},
                          {"   ", "title.kvtitle"},
                          {" q?\"*<>|\\ ", "q_______.kvtitle"},
                          {"Lower third", "Lower third.kvtitle"}};
    for (const Case& c : cases) EXPECT_EQ(library::free_path(dir, c.name), dir / c.file) << c.name;
    // An empty file is no template, yet it takes the name: the search looks at what exists, not at
    // what it contains.
    write(dir / "Lower third.kvtitle", "");
    EXPECT_EQ(library::free_path(dir, "Lower third"), dir / "Lower third 2.kvtitle");
    fs::create_directory(dir / "Lower third 2.kvtitle");  // any object counts as taken
    EXPECT_EQ(library::free_path(dir, "Lower third"), dir / "Lower third 3.kvtitle");
}

TEST(TitlesLibrary, SaveAsProposesTheNameAndCompletesABareName) {
    AppRig r;
    const fs::path dir = kelvra::testing::temp_dir("save");
    // Renaming first sets the proposed file name apart from the default template's own name.
    r.send(msg::Rename{"Evening"});
    // No bound file: Save opens Save as, proposing the name.
    kelvra_ui::Task task = r.send(msg::Save{});
    auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->mode, kelvra_ui::FileDialogMode::SaveFile);
    EXPECT_EQ(dialogs[0]->file_name, "Evening.kvtitle");
    EXPECT_EQ(dialogs[0]->filters, (std::vector<kelvra_ui::FileFilter>{{"kelvra-titles", {"kvtitle"}}}));

    // The picked path has no extension, so .kvtitle is added before writing. The checks below
    // expect the completed path as the bound file, in the window title and in the notice.
    task = r.send(answer(task, dir / "foo"));
    EXPECT_TRUE(sends(task).empty());  // not the library: no rescan
    const std::string text = read(dir / "foo.kvtitle");
    // The start of the file is compared as text, which fixes the order of the keys, format before
    // name, and the indent of two spaces.
    EXPECT_TRUE(text.starts_with("{\n  \"format\": \"kelvra-title-1\",\n  \"name\": \"Evening\"")) << text;
    EXPECT_EQ(r.app.path, dir / "foo.kvtitle");
    EXPECT_FALSE(r.app.dirty);
    EXPECT_EQ(r.app.title(), "Kelvra (Radodo) \u2014 foo.kvtitle");
    EXPECT_EQ(r.app.notice->text, "Saved to " + (dir / "foo.kvtitle").string());

    // A bound file saves without a dialog; a typed extension stays.
    r.send(msg::Rename{"Late"});
    task = r.send(msg::Save{});
    EXPECT_TRUE(task.all<kelvra_ui::effect::FileDialog>().empty());
    // The new name in the old file shows that Save really rewrote it and did not merely skip the
    // dialog.
    EXPECT_NE(read(dir / "foo.kvtitle").find("\"Late\""), std::string::npos);
    // SaveTo also moves the binding, so from here on the bound file is data.json, which the failed
    // save below must leave in place.
    r.send(msg::SaveTo{dir / "data.json"});
    EXPECT_TRUE(fs::exists(dir / "data.json"));
    EXPECT_FALSE(fs::exists(dir / "data.json.kvtitle"));

    // A failed save keeps the bound file and the unsaved state.
    r.send(msg::Rename{"Later"});
    // A plain file used as a folder makes the save fail the same way for every user, root
    // included, where a permission trick would not.
    write(dir / "plain", "");
    r.send(msg::SaveTo{dir / "plain" / "x.kvtitle"});
    EXPECT_TRUE(r.app.dirty);
    EXPECT_EQ(r.app.path, dir / "data.json");
    EXPECT_NE(r.app.notice->text.find("Not a directory"), std::string::npos) << r.app.notice->text;
    // A cancelled dialog changes nothing.
    r.send(msg::SaveTo{std::nullopt});
    EXPECT_TRUE(r.app.dirty);
}

TEST(TitlesLibrary, OpeningReplacesTheTemplateAsOneStepOrShowsWhyNot) {
    AppRig r;
    const fs::path dir = kelvra::testing::temp_dir("open");
    // It parses and has a name and layers, so only the format value can be the reason to refuse
    // it.
    write(dir / "other.json", R"({"format": "spreadsheet", "name": "x", "layers": []})");
    r.send(msg::Rename{"Edited"});
    // A copy taken before opening, compared twice: the failed open must leave the template equal
    // to it, and the good one must put it on the undo stack.
    const tmpl::Template edited = r.app.template_;

    kelvra_ui::Task task = r.send(msg::Open{});
    r.send(answer(task, dir / "other.json"));
    EXPECT_EQ(r.app.template_, edited);
    EXPECT_TRUE(r.app.dirty);
    ASSERT_TRUE(r.app.notice);
    EXPECT_NE(r.app.notice->text.find("not a Kelvra title"), std::string::npos) << r.app.notice->text;
    r.send(msg::OpenPicked{dir / "missing.kvtitle"});
    EXPECT_NE(r.app.notice->text.find("No such file"), std::string::npos) << r.app.notice->text;

    ASSERT_TRUE(named("Opened").save(dir / "good.kvtitle"));
    // The editor still has unsaved changes here. The open replaces them at once, and the undo step
    // checked below is how they come back.
    r.send(msg::OpenPicked{dir / "good.kvtitle"});
    EXPECT_EQ(r.app.template_.name, "Opened");
    EXPECT_EQ(r.app.path, dir / "good.kvtitle");
    EXPECT_FALSE(r.app.dirty);
    // One step in total: the two failed opens added none.
    ASSERT_EQ(r.app.undo.size(), 1u);
    EXPECT_EQ(r.app.undo.back(), edited);
}

TEST(TitlesLibrary, SavingToTheLibraryFindsAFreeNameOrItsOwnFile) {
    AppRig r;
    // Two levels are missing under the temporary folder, so the save has to create the parent as
    // well.
    const fs::path lib = kelvra::testing::temp_dir("lib") / "new" / "library";
    const fs::path elsewhere = kelvra::testing::temp_dir("elsewhere");
    r.app.settings.library = lib;

    // The folder is made on the first save, and a save into it rescans.
    kelvra_ui::Task task = r.send(msg::LibrarySave{});
    EXPECT_EQ(sends(task), std::vector<Message>{msg::LibraryScan{}});
    EXPECT_TRUE(fs::exists(lib / "Lower third.kvtitle"));
    // Dropping the binding makes the next save look for a free name. Still bound, it would write
    // over its own file and no second one would appear.
    r.app.path.reset();
    r.send(msg::LibrarySave{});
    r.app.path.reset();
    r.send(msg::LibrarySave{});
    // Three saves under one name give "Lower third", "Lower third 2" and "Lower third 3", and the
    // editor is bound to the last.
    EXPECT_EQ(r.app.path, lib / "Lower third 3.kvtitle");

    // Opened from the library: saved over its own file even after a rename.
    r.send(msg::LibraryOpen{lib / "Lower third 2.kvtitle"});
    r.send(msg::Rename{"Renamed"});
    r.send(msg::LibrarySave{});
    EXPECT_EQ(r.app.path, lib / "Lower third 2.kvtitle");
    EXPECT_FALSE(fs::exists(lib / "Renamed.kvtitle"));
    EXPECT_NE(read(lib / "Lower third 2.kvtitle").find("Renamed"), std::string::npos);

    // Opened elsewhere: a new free file in the library, and the editor is bound to it.
    ASSERT_TRUE(named("Guest").save(elsewhere / "guest.kvtitle"));
    // The bound file lies outside the library, so it does not count as the template's own file
    // there. The new file takes the template's name, Guest, not the file name guest.
    r.send(msg::OpenPicked{elsewhere / "guest.kvtitle"});
    r.send(msg::LibrarySave{});
    EXPECT_EQ(r.app.path, lib / "Guest.kvtitle");

    // A library folder that cannot be made: the OS's words, nothing saved.
    write(elsewhere / "plain-file", "");
    // The bound file is not in this new folder, so the save cannot fall back on it and has to try
    // to create the folder, which fails below a plain file.
    r.app.settings.library = elsewhere / "plain-file" / "lib";
    r.send(msg::Rename{"Lost"});
    task = r.send(msg::LibrarySave{});
    // An empty task means that no rescan follows a save that failed.
    EXPECT_TRUE(task.empty());
    EXPECT_TRUE(r.app.dirty);
    EXPECT_EQ(r.app.path, lib / "Guest.kvtitle");
    ASSERT_TRUE(r.app.notice);
    EXPECT_EQ(r.app.notice->text, "Not a directory");
}

TEST(TitlesLibrary, TheSettingsFileHoldsOnlyTheFolder) {
    const fs::path file = *library::settings_path();
    // Removing a file that is not there is no error, so this works on a first run as well.
    fs::remove(file);
    EXPECT_EQ(library::Settings::load(), library::Settings{});
    EXPECT_EQ(library::Settings{}.library_dir(), *kelvra::platform::documents_dir() / "kelvra Radodo");

    AppRig r;
    const fs::path chosen = kelvra::testing::temp_dir("chosen");
    kelvra_ui::Task task = r.send(msg::LibraryFolder{});
    auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->mode, kelvra_ui::FileDialogMode::PickFolder);
    // The picker starts in the folder now in use, here the default one.
    EXPECT_EQ(dialogs[0]->directory, (*kelvra::platform::documents_dir() / "kelvra Radodo").string());
    // Cancelled: no file at all.
    r.send(answer(task, std::nullopt));
    EXPECT_FALSE(fs::exists(file));
    // The same task is answered a second time: on_result only builds a message, so one dialog can
    // serve both the cancelled and the accepted case.
    task = r.send(answer(task, chosen));
    EXPECT_EQ(sends(task), std::vector<Message>{msg::LibraryScan{}});
    // An exact match, which also rules out any further key and a newline at the end.
    EXPECT_EQ(read(file), "{\n  \"library\": \"" + chosen.string() + "\"\n}");
    EXPECT_EQ(library::Settings::load().library, chosen);

    // A null folder counts as unset, and a key the settings do not know is no error.
    write(file, R"({"library": null, "theme": "dark"})");
    EXPECT_EQ(library::Settings::load(), library::Settings{});

    // Not JSON: defaults, and the file is kept aside and outlives the next save.
    write(file, "library = /x");
    // Loading is what moves the unreadable file aside, so the search for the kept copy has to come
    // after this call.
    EXPECT_EQ(library::Settings::load(), library::Settings{});
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        if (e.path().filename().string().starts_with("titles.json.bad-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    // Saving writes a new settings file in the old place; the kept copy must still hold the
    // original text afterwards.
    library::Settings{.library = chosen}.save();
    EXPECT_EQ(read(kept[0]), "library = /x");
    EXPECT_EQ(library::Settings::load().library, chosen);
}

TEST(TitlesLibrary, ScansDeliverThroughJobsAndTheLastToArriveWins) {
    AppRig r;
    const fs::path one = kelvra::testing::temp_dir("one"), two = kelvra::testing::temp_dir("two");
    ASSERT_TRUE(named("First").save(one / "first.kvtitle"));
    ASSERT_TRUE(named("Second").save(two / "second.kvtitle"));
    ASSERT_TRUE(named("Broken").save(two / "x.kvtitle"));
    // Overwrites the template just saved with JSON that breaks off, so the file is listed but has
    // no thumbnail.
    write(two / "x.kvtitle", "{");

    r.app.settings.library = one;
    kelvra_ui::Task first = r.send(msg::LibraryScan{});
    // The folder changes before either job has run. The first job must still scan the first
    // folder, so it has to take its folder when the message is handled, not when it runs.
    r.app.settings.library = two;
    kelvra_ui::Task second = r.send(msg::LibraryScan{});
    EXPECT_TRUE(r.app.library_loading);
    const Message a = AppRig::run_job(first), b = AppRig::run_job(second);
    // The results arrive in the opposite order to the requests. The older request is delivered
    // last and its list stays: results are not matched against the latest request or the current
    // folder.
    r.send(b);
    r.send(a);
    EXPECT_FALSE(r.app.library_loading);
    ASSERT_EQ(r.app.library_items.size(), 1u);
    EXPECT_EQ(r.app.library_items[0].name, "first");
    // Delivering the second result again replaces the list instead of adding to it: two entries,
    // not three.
    r.send(b);
    ASSERT_EQ(r.app.library_items.size(), 2u);
    EXPECT_EQ(r.app.library_items[0].thumbnail->width(), 240u);
    EXPECT_FALSE(r.app.library_items[1].thumbnail);
}

TEST(TitlesLibrary, TheLibraryTabShowsTheFolderItsFilesAndTheBoundOne) {
    using namespace kelvra_ui;
    AppRig r;
    // The entries are supplied by hand further down, so this folder does not have to exist.
    r.app.settings.library = "/shows/lib";
    r.send(msg::ShowLibrary{true});
    r.app.library_loading = true;
    EXPECT_TRUE(find_text(r.app.view_app(), "Loading\u2026"));
    EXPECT_TRUE(find_text(r.app.view_app(), "/shows/lib"));
    // The note for an empty folder is expected once there are no entries and no scan is pending.
    r.app.library_loading = false;
    EXPECT_TRUE(find_text(r.app.view_app(), "No templates here yet. Use \u201cSave to library\u201d."));

    r.send(msg::LibraryScanned{{{.path = "/shows/lib/a.kvtitle", .name = "a", .thumbnail = library::checkerboard(240, 135, 8)},
                                {.path = "/shows/lib/b.kvtitle", .name = "b", .thumbnail = std::nullopt}}});
    // The extra "." makes this path unequal to the listed one when compared as written, so the
    // bound entry is only found if the paths are normalised first.
    r.app.path = "/shows/./lib/b.kvtitle";
    // The tree is kept in a variable because a and b point into it.
    const Element v = r.app.view_app();
    EXPECT_FALSE(find_text(v, "No templates here yet. Use \u201cSave to library\u201d."));
    const Element* a = find_key(v, "/shows/lib/a.kvtitle");
    const Element* b = find_key(v, "/shows/lib/b.kvtitle");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->as<Button>()->style, ButtonStyle::Secondary);
    EXPECT_EQ(b->as<Button>()->style, ButtonStyle::Primary);
    EXPECT_TRUE(find_text(*b, "Cannot be opened"));
    EXPECT_FALSE(find_text(*a, "Cannot be opened"));
    // An entry that cannot be opened still sends its open message, so the reason can be shown when
    // the open fails.
    EXPECT_EQ(press(*b), Msg(Message{msg::LibraryOpen{"/shows/lib/b.kvtitle"}}));
    EXPECT_EQ(press(*find_pressable(v, "Save to library")), Msg(Message{msg::LibrarySave{}}));
    EXPECT_EQ(press(*find_pressable(v, "Folder\u2026")), Msg(Message{msg::LibraryFolder{}}));
    EXPECT_EQ(press(*find_pressable(v, "\u27F3")), Msg(Message{msg::LibraryScan{}}));
}

}  // namespace
}  // namespace kelvra_5

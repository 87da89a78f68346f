// The input editor's field changes and the pickers' requests, as plain functions.

#include <gtest/gtest.h>

#include "app/edit.hpp"
#include "app/pickers.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1 {
namespace {

using engine::InputConfig;
using engine::SourceKind;
using kelvra_ui::FileDialogMode;
using kelvra_ui::Msg;
namespace ef = edit_field;

// The name is fixed to "in", so the tests below can compare whole configs and vary just the kind
// and the edits.
InputConfig config_of(SourceKind kind) { return InputConfig::new_("in", std::move(kind)); }

// Applies the changes in order to its own copy, so the caller's config stays usable as the
// "before" value. The trigger draft is separate from the config: pass one to keep it across calls,
// otherwise a temporary one lasts for this list of changes.
InputConfig edited(InputConfig c, std::initializer_list<EditField> fields, dialog::TriggerDraft* draft = nullptr) {
    dialog::TriggerDraft own;
    for (const auto& f : fields) apply_edit(c, draft ? *draft : own, f);
    return c;
}

TEST(ApplyEdit, LayersStopAtFourAndOutOfRangeIndexesChangeNothing) {
    const auto base = config_of(SourceKind::Color{{1, 2, 3, 255}});
    // Five adds meet a limit of four: the last is dropped without an error and the first four
    // stay.
    auto five = edited(base, {ef::LayerAdd{}, ef::LayerAdd{}, ef::LayerAdd{}, ef::LayerAdd{}, ef::LayerAdd{}});
    ASSERT_EQ(five.layers.size(), 4u);
    // A new layer has no source yet and sits near the top right: x 0.65 plus width 0.3 puts its
    // right edge at 0.95.
    for (const auto& l : five.layers) EXPECT_EQ(l, (engine::LayerConfig{"", {0.65f, 0.05f, 0.3f, 0.3f}}));

    auto two = edited(base, {ef::LayerAdd{}, ef::LayerAdd{}});
    // Two layers have indexes 0 and 1. Index 2 is the first one past the end, so this also proves
    // that a change there does not append a layer.
    EXPECT_EQ(edited(two, {ef::LayerRemove{7}, ef::Layer{2, {"x", {0, 0, 1, 1}}}}), two);

    // The order matters: index 1 becomes "Cam" first, then removing index 0 moves it down to index
    // 0.
    auto changed = edited(two, {ef::Layer{1, {"Cam", {0, 0, 0.5f, 0.5f}}}, ef::LayerRemove{0}});
    ASSERT_EQ(changed.layers.size(), 1u);
    EXPECT_EQ(changed.layers[0].source, "Cam");
}

// A change that does not fit the draft's kind leaves it exactly as it was.
struct KindCase {
    // Printed when a case fails, since the loop runs all cases inside one test.
    const char* name;
    SourceKind kind;
    EditField field;
    std::optional<SourceKind> want;  // none: unchanged
};

// Each case applies one change to a fresh config. Zero image seconds become 1 on a playlist, while
// the same change on a file is dropped.
TEST(ApplyEdit, ChangesThatDoNotFitTheKindAreDropped) {
    const auto playlist = SourceKind::Playlist{.items = {"a.png"}, .image_secs = 8, .looping = true};
    const auto file = SourceKind::File{.path = "a.mp4", .looping = true};
    const auto camera = SourceKind::Camera{.device = "Cam", .audio = "Mic"};
    const auto page = SourceKind::Browser{.url = "https://a", .transparent = true};
    const std::vector<KindCase> cases{
        {"image secs 0 on a playlist is 1", playlist, ef::ImageSecs{0},
         SourceKind::Playlist{.items = {"a.png"}, .image_secs = 1, .looping = true}},
        {"image secs on a file", file, ef::ImageSecs{0}, std::nullopt},
        {"looping off on a camera", camera, ef::Looping{false}, std::nullopt},
        {"looping off on a playlist", playlist, ef::Looping{false},
         SourceKind::Playlist{.items = {"a.png"}, .image_secs = 8, .looping = false}},
        {"looping off on a file", file, ef::Looping{false}, SourceKind::File{.path = "a.mp4", .looping = false}},
        {"address on a camera", camera, ef::Url{"x"}, std::nullopt},
        {"address on a page", page, ef::Url{"x"}, SourceKind::Browser{.url = "x", .transparent = true}},
        {"transparency on a stream", SourceKind::Stream{"srt://a"}, ef::Transparent{false}, std::nullopt},
        {"no sound on a camera", camera, ef::CameraAudio{"No sound"}, SourceKind::Camera{.device = "Cam"}},
        {"another microphone", camera, ef::CameraAudio{"Desk"}, SourceKind::Camera{.device = "Cam", .audio = "Desk"}},
        {"microphone on a file", file, ef::CameraAudio{"Desk"}, std::nullopt},
        {"template value", SourceKind::Template{.path = "t.kvtitle", .values = {{"name", "A"}}},
         ef::TemplateValue{"role", "Host"},
         SourceKind::Template{.path = "t.kvtitle", .values = {{"name", "A"}, {"role", "Host"}}}},
        {"title headline on a colour", SourceKind::Color{{0, 0, 0, 255}},
         ef::Title{title_field::Headline{"x"}}, std::nullopt},
    };
    // The camera cases send the English label "No sound" to clear the microphone, so English is
    // chosen before the first edit runs.
    kelvra_i18n::choose(kAppId, "en");
    for (const auto& c : cases) {
        const auto before = config_of(c.kind);
        const auto after = edited(before, {c.field});
        // Starts from the whole config and replaces only the kind, so an edit that also touched
        // the name, layers or triggers would fail the comparison.
        auto want = before;
        if (c.want) want.kind = *c.want;
        EXPECT_EQ(after, want) << c.name;
    }
}

// A toggle appends a source that is missing and removes one that is present, so the list keeps the
// order in which sources were switched on.
TEST(ApplyEdit, TheSubMixKeepsTheSwitchOnOrderAndItsActiveIndexInRange) {
    const auto base = config_of(SourceKind::Color{{0, 0, 0, 255}});
    // A, then A and B, then the second A removes the first: only B is left, at index 0.
    auto c = edited(base, {ef::SubMixToggle{"A"}, ef::SubMixToggle{"B"}, ef::SubMixToggle{"A"}});
    EXPECT_EQ(c.submix, (engine::SubMix{{"B"}, 0}));

    c = edited(base, {ef::SubMixToggle{"A"}, ef::SubMixToggle{"B"}, ef::SubMixToggle{"C"}});
    // Set directly to point at C, the last of three, so that the next toggle removes the active
    // source.
    c.submix->active = 2;
    // With C gone, index 2 would lie past the end of A and B. It is pulled back to 1, the last
    // source left.
    c = edited(c, {ef::SubMixToggle{"C"}});
    EXPECT_EQ(c.submix, (engine::SubMix{{"A", "B"}, 1}));
    c = edited(c, {ef::SubMixToggle{"A"}, ef::SubMixToggle{"B"}});
    // Switching off the last source leaves an empty sub-mix with index 0, not an absent one. The
    // editor tells the two apart when it decides whether to show the source buttons.
    EXPECT_EQ(c.submix, (engine::SubMix{{}, 0}));
}

TEST(ApplyEdit, ATriggerIsAddedOnceFromItsDraftAndRemovedByIndex) {
    const auto base = config_of(SourceKind::TestPattern{});
    dialog::TriggerDraft draft;
    // The draft holds no action yet, so there is nothing to add and the config stays equal.
    EXPECT_EQ(edited(base, {ef::TriggerAdd{}}, &draft), base);

    // The first add takes the action out of the draft, so the second finds none and the list ends
    // with one Cut instead of two.
    auto c = edited(base, {ef::TriggerDraft{TriggerWhen::End, Action(engine::actions::variants::Cut{})}, ef::TriggerAdd{},
                           ef::TriggerAdd{}},
                    &draft);
    EXPECT_EQ(c.triggers.on_end, std::vector<Action>{Action(engine::actions::variants::Cut{})});
    EXPECT_TRUE(c.triggers.on_live.empty());
    EXPECT_EQ(draft.when, TriggerWhen::End);
    EXPECT_FALSE(draft.action);

    // The list for this moment is empty, so index 0 is already out of range and nothing is
    // removed.
    EXPECT_EQ(edited(c, {ef::TriggerRemove{TriggerWhen::Off, 0}}, &draft), c);
    // Works on a copy again, so c itself still holds its trigger.
    EXPECT_TRUE(edited(c, {ef::TriggerRemove{TriggerWhen::End, 0}}, &draft).triggers.on_end.empty());
}

TEST(ApplyTitle, EachFieldSetsItsOwnPartAsTyped) {
    kelvra_media::input::TitleSpec t;
    // The spaces at both ends must survive, as the check below expects the text untrimmed.
    apply_title(t, title_field::Headline{"  Breaking "});
    apply_title(t, title_field::Subline{"live"});
    apply_title(t, title_field::Layout{kelvra_media::input::TitleLayout::TopBanner});
    apply_title(t, title_field::Accent{{1, 2, 3}});
    EXPECT_EQ(t.headline, "  Breaking ");
    EXPECT_EQ(t.subline, "live");
    EXPECT_EQ(t.layout, kelvra_media::input::TitleLayout::TopBanner);
    EXPECT_EQ(t.accent_rgb, (std::array<std::uint8_t, 3>{1, 2, 3}));
}

// ---- pickers

struct PickerCase {
    Message opens;
    FileDialogMode mode;
    std::string title;
    std::string label;  // empty: no filter
    // Compared in order, and only when label is set.
    std::vector<std::string> extensions;
    std::string file_name;
    Message picked;    // answered with /media/a.x
    // The answer to an empty result list, which is how a closed dialog reports that nothing was
    // chosen.
    Message cancelled;
};

TEST(Pickers, EachOpeningMessageAsksForItsFilesAndAnswersWithItsMessage) {
    kelvra_i18n::choose(kAppId, "en");
    using P = msg::Path;
    // The extension .x is in none of the filters: the answer carries whatever path comes back and
    // does not check it against them.
    const P a = "/media/a.x";
    const std::vector<std::string> media{"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mxf",
                                         "flv", "mp3", "wav", "flac", "ogg", "m4a", "aac"};
    // Messages shared by two pickers carry a flag: FilePicked is true for images, ProjectPicked is
    // true for saving. A cancelled playlist answers with an empty list, where the single-file
    // pickers answer with no path.
    const std::vector<PickerCase> cases{
        {msg::PickTemplate{}, FileDialogMode::OpenFile, "", "kelvra-titles", {"kvtitle"}, "", msg::TemplatePicked{a},
         msg::TemplatePicked{}},
        {msg::PickFile{}, FileDialogMode::OpenFile, "Choose a file", "Video and audio", media, "",
         msg::FilePicked{a, false}, msg::FilePicked{std::nullopt, false}},
        {msg::PickImage{}, FileDialogMode::OpenFile, "Choose a file", "Images",
         {"png", "jpg", "jpeg", "webp", "bmp", "gif"}, "", msg::FilePicked{a, true}, msg::FilePicked{std::nullopt, true}},
        {msg::PickPlaylist{}, FileDialogMode::OpenFiles, "", "Video and audio",
         {"mp4", "mov", "mkv", "webm", "avi", "m4v", "png", "jpg", "jpeg", "webp", "bmp", "gif"}, "",
         msg::PlaylistPicked{{a}}, msg::PlaylistPicked{{}}},
        {msg::PickPresentation{}, FileDialogMode::OpenFile, "", "Presentation (PowerPoint / PDF)",
         {"pptx", "ppt", "odp", "key", "pdf"}, "", msg::PresentationPicked{a}, msg::PresentationPicked{}},
        {msg::PickLut{}, FileDialogMode::OpenFile, "", "LUT", {"cube"}, "", msg::LutPicked{a}, msg::LutPicked{}},
        {msg::PickRecordFolder{}, FileDialogMode::PickFolder, "", "", {}, "", msg::RecordFolderPicked{a},
         msg::RecordFolderPicked{}},
        {msg::PickStinger{5}, FileDialogMode::OpenFile, "", "Video and audio", {"webm", "mov", "mp4", "mkv", "avi"}, "",
         msg::StingerPicked{5, a}, msg::StingerPicked{5, std::nullopt}},
        {msg::SaveProject{}, FileDialogMode::SaveFile, "", "kelvra-studio", {"kelvra"}, "show.kelvra",
         msg::ProjectPicked{a, true}, msg::ProjectPicked{std::nullopt, true}},
        {msg::OpenProject{}, FileDialogMode::OpenFile, "", "kelvra-studio", {"kelvra"}, "",
         msg::ProjectPicked{a, false}, msg::ProjectPicked{std::nullopt, false}},
    };
    for (const auto& c : cases) {
        const std::string name = debug_text(c.opens);
        auto task = pickers::open(c.opens);
        // Stops the test here, as the next line dereferences the task.
        ASSERT_TRUE(task) << name;
        // The pointers lead into the task, so it has to stay alive while the dialog is read.
        const auto dialogs = task->all<kelvra_ui::effect::FileDialog>();
        ASSERT_EQ(dialogs.size(), 1u) << name;
        const auto& d = *dialogs[0];
        EXPECT_EQ(d.mode, c.mode) << name;
        EXPECT_EQ(d.title, c.title) << name;
        EXPECT_EQ(d.file_name, c.file_name) << name;
        EXPECT_TRUE(d.directory.empty()) << name;
        if (c.label.empty()) {
            EXPECT_TRUE(d.filters.empty()) << name;
        } else {
            ASSERT_EQ(d.filters.size(), 1u) << name;
            EXPECT_EQ(d.filters[0].name, c.label) << name;
            EXPECT_EQ(d.filters[0].extensions, c.extensions) << name;
        }
        // The same callback is called twice, here and for the cancel below, so it must not use up
        // what it captured on the first call.
        EXPECT_EQ(d.on_result({a.string()}), Msg(c.picked)) << name;
        // A cancel still sends a message, and that message keeps its flag or slot number.
        EXPECT_EQ(d.on_result({}), Msg(c.cancelled)) << name;
    }
    // A message that opens no picker gives no task.
    EXPECT_FALSE(pickers::open(msg::Cut{}));
}

TEST(Pickers, AStingerPickerAnswersForItsOwnSlotWhateverAnsweredBetween) {
    auto five = pickers::open(msg::PickStinger{5});
    // Both requests are open before either is answered, so a slot number kept in one shared place
    // would already be overwritten with 2.
    auto two = pickers::open(msg::PickStinger{2});
    const auto& d5 = *five->all<kelvra_ui::effect::FileDialog>()[0];
    const auto& d2 = *two->all<kelvra_ui::effect::FileDialog>()[0];
    // Answered in the reverse order of opening; each callback has to carry its own slot.
    EXPECT_EQ(d2.on_result({"/b.webm"}), Msg(Message{msg::StingerPicked{2, msg::Path("/b.webm")}}));
    EXPECT_EQ(d5.on_result({"/a.webm"}), Msg(Message{msg::StingerPicked{5, msg::Path("/a.webm")}}));
}

TEST(Pickers, LabelsAreLookedUpInTheLanguageOfTheMoment) {
    kelvra_i18n::choose(kAppId, "de");
    auto task = pickers::open(msg::PickImage{});
    // Copied as text while German is active, so the later switch to English cannot change what is
    // compared.
    const std::string german = task->all<kelvra_ui::effect::FileDialog>()[0]->filters[0].name;
    // The language is shared by the whole process, so it is set back for whatever runs next.
    kelvra_i18n::choose(kAppId, "en");
    EXPECT_EQ(german, "Bilder");
}

}  // namespace
}  // namespace kelvra_1

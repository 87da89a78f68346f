// The add-camera dialog and its dispatch on the real App and engine: devices, the sound choice, test
// pattern, screen, video files and streams, the limit of eight, and the settings file after each add.

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/panels.hpp"

namespace kelvra_3::app {
namespace {

using namespace kelvra_ui;
using testing::Rig;
using namespace std::chrono_literals;
namespace source = kelvra_media::input::source;

// Gives null in three cases: no message, a message of another type than Message, or a Message
// holding another alternative. A test can therefore check for the expected kind with one
// comparison to nullptr.
template <class M>
const M* as(const std::optional<Msg>& m) {
    if (!m) return nullptr;
    const auto* message = m->as<Message>();
    return message ? std::get_if<M>(message) : nullptr;
}

// Lists no cameras, so the camera counts in both tests start from zero.
const std::string kFile = R"({"settings": {"width": 320, "height": 180}})";

struct Devices {
    std::vector<std::string> video, audio;
};

TEST(ReplayAddCamera, TheDialogListsDevicesAndSendsEachChoice) {
    Devices devices{{}, {}};
    Rig rig(kFile, false);
    App& app = rig.app;
    // Reads devices by reference, so assigning new lists later changes what the app finds without
    // replacing this callback. Any class other than "Video/Source" gets the audio list.
    app.devices = [&devices](std::string_view c) { return c == "Video/Source" ? devices.video : devices.audio; };
    app.update(msg::OpenAdd{});
    ASSERT_TRUE(app.dialog);
    Element layer = view::dialog_layer(app, *app.dialog);
    EXPECT_NE(find_text(layer, "Add camera"), nullptr);
    EXPECT_NE(find_text(layer, "No cameras found."), nullptr);
    EXPECT_EQ(find_key(layer, "sound-pick")->as<PickList>()->options, std::vector<std::string>{"No sound"});
    EXPECT_NE(as<msg::AddStream>(submit(*find_input(layer, "stream-url"))), nullptr);
    EXPECT_NE(as<msg::AddStream>(press(*find_key(layer, "add-stream"))), nullptr);
    EXPECT_NE(as<msg::CloseDialog>(press(*find_key(layer, "close-dialog"))), nullptr);

    devices = {{"Studio Cam"}, {"Desk Mic"}};
    // The dialog is opened again after the lists change, and the layer is rebuilt from it; the
    // earlier layer still describes the empty lists.
    app.update(msg::OpenAdd{});
    layer = view::dialog_layer(app, *app.dialog);
    EXPECT_EQ(find_key(layer, "no-cameras"), nullptr);
    const auto* device = as<msg::Add>(press(*find_key(layer, "device-Studio Cam")));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->choice, (AddChoice{add::Device{"Studio Cam"}}));
    // Index 0 is "No sound", as the empty list showed above, so index 1 is the first microphone.
    const auto* mic = as<msg::AddMic>(select(*find_key(layer, "sound-pick"), 1));
    ASSERT_NE(mic, nullptr);
    EXPECT_EQ(mic->text, "Desk Mic");

    // The sound choice goes with a device; "No sound" clears it again.
    app.update(*mic);
    app.update(msg::AddMic{"No sound"});
    EXPECT_EQ(std::get<dialog::AddCamera>(*app.dialog).mic, "");
    // The microphone has to be chosen again, because the step before cleared it and the camera is
    // expected to carry it.
    app.update(msg::AddMic{"Desk Mic"});
    app.update(*device);
    // A successful add closes the dialog, which is why the next add starts with OpenAdd.
    EXPECT_FALSE(app.dialog);
    auto configs = app.engine.camera_configs();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_EQ(configs[0].first, "Studio Cam");
    EXPECT_EQ(configs[0].second, (kelvra_media::input::SourceKind{source::Camera{"Studio Cam", "Desk Mic"}}));
    app.update(msg::OpenAdd{});
    app.update(msg::AddMic{"Desk Mic"});
    app.update(msg::AddMic{"No sound"});
    app.update(msg::Add{add::Device{"Studio Cam"}});
    // The same device can be added twice. The second entry has no microphone at all, so the choice
    // made for the first camera did not carry over.
    EXPECT_EQ(app.engine.camera_configs()[1].second,
              (kelvra_media::input::SourceKind{source::Camera{"Studio Cam", std::nullopt}}));
    // Saving goes through the writer, so it is flushed before the file is read back.
    ASSERT_TRUE(app.writer->flush());
    EXPECT_EQ(load(rig.file).cameras.size(), 2u);
}

TEST(ReplayAddCamera, SourcesFilesStreamsAndTheLimit) {
    Rig rig(kFile, false);
    App& app = rig.app;
    app.devices = [](std::string_view) { return std::vector<std::string>{}; };
    app.update(msg::OpenAdd{});
    app.update(msg::Add{add::TestPattern{}});
    EXPECT_FALSE(app.dialog);
    EXPECT_EQ(app.engine.camera_configs().back().first, "Test pattern");

    // The file picker: one filter of video files; a cancelled picker keeps the dialog open.
    app.update(msg::OpenAdd{});
    // The picker is only described by the returned task. The test plays the user's part by calling
    // on_result itself and passing the resulting message to update.
    const Task pick = app.update(msg::Add{add::ChooseFile{}});
    ASSERT_EQ(pick.all<effect::FileDialog>().size(), 1u);
    const auto& filter = pick.all<effect::FileDialog>()[0]->filters;
    ASSERT_EQ(filter.size(), 1u);
    EXPECT_EQ(filter[0], (FileFilter{"Video files", {"mp4", "mov", "mkv", "webm", "avi", "m4v", "ts", "mxf"}}));
    EXPECT_TRUE(app.dialog);
    // An empty result stands for a cancelled picker. It still yields a message, and that message
    // must leave the dialog open for the next attempt.
    app.update(*pick.all<effect::FileDialog>()[0]->on_result({}).as<Message>());
    EXPECT_TRUE(app.dialog);
    app.update(*pick.all<effect::FileDialog>()[0]->on_result({"/media/clips/goal.mov"}).as<Message>());
    EXPECT_FALSE(app.dialog);
    // The name is the last part of the path, while the source keeps the whole path.
    EXPECT_EQ(app.engine.camera_configs().back().first, "goal.mov");
    EXPECT_EQ(app.engine.camera_configs().back().second,
              (kelvra_media::input::SourceKind{source::File{"/media/clips/goal.mov", true}}));

    // A stream: spaces add nothing; the address is trimmed.
    app.update(msg::OpenAdd{});
    app.update(msg::AddUrl{"   "});
    app.update(msg::AddStream{});
    EXPECT_TRUE(app.dialog);
    // The dialog is still open after the refused attempt, so this text replaces the spaces. The
    // trimmed address also becomes the camera's name.
    app.update(msg::AddUrl{" srt://127.0.0.1:9001 "});
    app.update(msg::AddStream{});
    EXPECT_FALSE(app.dialog);
    EXPECT_EQ(app.engine.camera_configs().back().first, "srt://127.0.0.1:9001");
    // Late messages for a closed dialog change nothing.
    app.update(msg::AddUrl{"x"});
    app.update(msg::AddStream{});
    // Three so far: the test pattern, the file and the stream.
    EXPECT_EQ(app.engine.camera_configs().size(), 3u);

    app.update(msg::Add{add::Screen{}});
    // Three cameras, the screen and these four make eight. These adds are sent without opening the
    // dialog, and reaching the limit exactly raises no notice.
    for (int i = 0; i < 4; ++i) app.update(msg::Add{add::TestPattern{}});
    EXPECT_EQ(app.engine.camera_configs().size(), 8u);
    EXPECT_FALSE(app.notice);
    app.update(msg::OpenAdd{});
    // The ninth add is refused with a notice, yet the dialog closes as it does after a successful
    // one.
    app.update(msg::Add{add::TestPattern{}});
    ASSERT_TRUE(app.notice);
    EXPECT_EQ(app.notice->text, "Up to eight cameras.");
    EXPECT_FALSE(app.dialog);
    ASSERT_TRUE(app.writer->flush());
    // The saved list also stays at eight after the refusal.
    EXPECT_EQ(load(rig.file).cameras.size(), 8u);
}

}  // namespace
}  // namespace kelvra_3::app

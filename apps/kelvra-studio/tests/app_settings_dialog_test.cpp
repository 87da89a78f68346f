// The streaming dialog and the settings dialog's tabs as element trees.

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "app_rig.hpp"
#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_1 {
namespace {

using kelvra_ui::Element;
using kelvra_ui::find_key;
using kelvra_ui::Msg;
using settings::AppSettings;
using settings::Destination;
using settings::Platform;
namespace sf = settings_field;
namespace df = destination_field;

Msg setting(SettingsField f) { return Msg(Message{msg::SettingsChanged{std::move(f)}}); }
const kelvra_ui::Button& button_at(const Element& root, std::string_view key) {
    return *find_key(root, key)->as<kelvra_ui::Button>();
}
std::string text_at(const Element& root, std::string_view key) {
    return find_key(root, key)->as<kelvra_ui::Text>()->content;
}

class SettingsDialog : public ::testing::Test {
protected:
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = testing::boot(clock);
        ASSERT_TRUE(s);
    }
    // The settings dialog on that draft and tab, as the layer shows it.
    Element settings_view(AppSettings draft, SettingsTab tab, std::optional<std::array<bool, 4>> encoders = {}) {
        // As OpenSettings opens it: the port field starts with the draft's port.
        dialog::Settings d{.draft = std::make_shared<AppSettings>(std::move(draft)), .tab = tab};
        d.port_text = std::to_string(d.draft->remote.port);
        d.encoders = encoders;
        return dialogs::settings_body(*s, d);
    }
    testing::ManualClock clock;
    std::unique_ptr<Studio> s;
};

TEST_F(SettingsDialog, TheStreamingDialogShowsACardPerDestinationAndFollowsTheStream) {
    s->settings.destinations = {Destination::new_(Platform::YouTube), Destination::new_(Platform::CustomRtmp)};
    s->settings.destinations[1].key = "live_secret_key";
    s->settings.bitrate_kbps = 6000;
    s->settings.stream_delay_secs = 12;
    Element b = dialogs::stream_body(*s);
    EXPECT_EQ(find_key(b, "destination-0-on")->as<kelvra_ui::Checkbox>()->label, "Destination 1");
    EXPECT_EQ(find_key(b, "destination-1-on")->as<kelvra_ui::Checkbox>()->label, "Destination 2");
    EXPECT_EQ(kelvra_ui::toggle(*find_key(b, "destination-0-on"), true),
              Msg(Message{msg::DestinationChanged{0, df::Enabled{true}}}));
    const auto* platform = find_key(b, "destination-1-platform")->as<kelvra_ui::PickList>();
    EXPECT_EQ(kelvra_ui::shown_choice(*platform), "Other (RTMP)");
    EXPECT_EQ(platform->options, (std::vector<std::string>{"YouTube", "Twitch", "Facebook", "Kick", "Other (RTMP)", "SRT"}));
    EXPECT_EQ(kelvra_ui::select(*find_key(b, "destination-1-platform"), 5),
              Msg(Message{msg::DestinationChanged{1, df::Platform{Platform::Srt}}}));
    EXPECT_EQ(kelvra_ui::type_text(*find_key(b, "destination-1-url"), "rtmp://x"),
              Msg(Message{msg::DestinationChanged{1, df::Url{"rtmp://x"}}}));
    const auto* key = find_key(b, "destination-1-key")->as<kelvra_ui::TextInput>();
    EXPECT_TRUE(key->secure);
    EXPECT_EQ(key->placeholder, "Stream key");
    EXPECT_EQ(text_at(b, "stream-quality"), "Stream quality: 6000 kbps");
    EXPECT_EQ(text_at(b, "stream-delay"), "Stream delay: 12 s");
    EXPECT_EQ(kelvra_ui::texts(*find_key(b, "stream-toggle")), std::vector<std::string>{"Start streaming"});
    EXPECT_EQ(button_at(b, "stream-toggle").style, kelvra_ui::ButtonStyle::Primary);

    s->stream_outputs = {7};
    b = dialogs::stream_body(*s);
    EXPECT_EQ(kelvra_ui::texts(*find_key(b, "stream-toggle")), std::vector<std::string>{"End stream"});
    EXPECT_EQ(button_at(b, "stream-toggle").style, kelvra_ui::ButtonStyle::Danger);
    EXPECT_EQ(kelvra_ui::press(*find_key(b, "stream-toggle")), Msg(Message{msg::ToggleStream{}}));

    // No destinations: the rest of the body is still there.
    s->settings.destinations.clear();
    b = dialogs::stream_body(*s);
    EXPECT_TRUE(kelvra_ui::children_of(*find_key(b, "destinations")).empty());
    for (const char* k : {"stream-hint", "stream-quality", "stream-delay", "stream-toggle"}) EXPECT_TRUE(find_key(b, k)) << k;
}

TEST_F(SettingsDialog, TheFrameOffersFiveTabsAndCancelAndApply) {
    const Element b = settings_view(AppSettings::defaults(), SettingsTab::Video);
    std::vector<std::string> tabs;
    for (const Element* e : kelvra_ui::children_of(*find_key(b, "settings-tabs"))) tabs.push_back(kelvra_ui::texts(*e)[0]);
    EXPECT_EQ(tabs, (std::vector<std::string>{"Video", "Outputs", "Stingers", "Remote control", "Shortcuts and MIDI"}));
    EXPECT_EQ(kelvra_ui::press(*find_key(b, "settings-tab-Stingers")),
              Msg(Message{msg::SettingsTabChosen{SettingsTab::Stingers}}));
    EXPECT_EQ(kelvra_ui::press(*find_key(b, "settings-cancel")), Msg(Message{msg::CloseDialog{}}));
    EXPECT_EQ(kelvra_ui::press(*find_key(b, "settings-apply")), Msg(Message{msg::SettingsApply{}}));
}

TEST_F(SettingsDialog, TheVideoTabLightsTheDraftsChoicesAndKeepsOddValues) {
    AppSettings d = AppSettings::defaults();
    d.video = {3840, 2160, 50};
    Element v = settings_view(d, SettingsTab::Video);
    std::vector<std::string> lit;
    kelvra_ui::walk(v, [&](const Element& e) {
        if (auto* b = e.as<kelvra_ui::Button>(); b && b->color) lit.push_back(e.key);
    });
    EXPECT_EQ(lit, (std::vector<std::string>{"settings-tab-Video", "size-3840x2160", "fps-50", "container-mp4"}));
    EXPECT_EQ(kelvra_ui::texts(*find_key(v, "size-1080x1920")), std::vector<std::string>{"1080×1920"});
    EXPECT_EQ(kelvra_ui::press(*find_key(v, "size-1920x1080")), setting(sf::Video{{1920, 1080, 50}}));

    // A size the list does not offer: nothing lit, and a frame rate keeps it.
    d.video = {1000, 600, 30};
    d.bitrate_kbps = 500;
    v = settings_view(d, SettingsTab::Video);
    for (const char* k : {"size-1280x720", "size-1920x1080", "size-2560x1440", "size-3840x2160", "size-1080x1920", "size-720x1280"})
        EXPECT_FALSE(button_at(v, k).color) << k;
    EXPECT_EQ(kelvra_ui::press(*find_key(v, "fps-25")), setting(sf::Video{{1000, 600, 25}}));
    // A bitrate outside the slider's range: the handle at an end, the text as stored.
    EXPECT_EQ(text_at(v, "bitrate-value"), "Stream quality: 500 kbps");
    EXPECT_EQ(find_key(v, "bitrate")->as<kelvra_ui::Slider>()->value, 1000.0f);
    d.bitrate_kbps = 50000;
    v = settings_view(d, SettingsTab::Video);
    EXPECT_EQ(text_at(v, "bitrate-value"), "Stream quality: 50000 kbps");
    EXPECT_EQ(find_key(v, "bitrate")->as<kelvra_ui::Slider>()->value, 40000.0f);
    EXPECT_EQ(kelvra_ui::slide(*find_key(v, "bitrate"), 8500), setting(sf::Bitrate{8500}));

    d.container = kelvra_media::output::Container::Mkv;
    v = settings_view(d, SettingsTab::Video);
    EXPECT_TRUE(button_at(v, "container-mkv").color);
    EXPECT_FALSE(button_at(v, "container-mp4").color);
    EXPECT_EQ(kelvra_ui::press(*find_key(v, "container-mp4")),
              Msg(Message{msg::SetContainer{kelvra_media::output::Container::Mp4}}));
    EXPECT_EQ(kelvra_ui::press(*find_key(v, "record-folder-change")), Msg(Message{msg::PickRecordFolder{}}));
}

TEST_F(SettingsDialog, TheOutputsTabMarksMissingEncodersAndAsksForThemOncePerOpening) {
    using kelvra_media::output::Encoder;
    // A machine with the processor encoders only.
    std::vector<std::string> asked;
    const kelvra_media::output::FactoryExists cpu_only = [&](std::string_view f) {
        asked.emplace_back(f);
        return f == "openh264enc";
    };
    const auto found = dialogs::encoders_found(cpu_only);
    EXPECT_EQ(found, (std::array<bool, 4>{true, false, false, false}));
    EXPECT_EQ(asked.front(), "x264enc");

    AppSettings d = AppSettings::defaults();
    d.stream_delay_secs = 90;
    Element o = settings_view(d, SettingsTab::Outputs, found);
    EXPECT_EQ(kelvra_ui::texts(*find_key(o, "encoder-Cpu")), std::vector<std::string>{"Processor"});
    EXPECT_EQ(kelvra_ui::texts(*find_key(o, "encoder-Nvidia")), std::vector<std::string>{"NVIDIA graphics (not found)"});
    EXPECT_EQ(kelvra_ui::press(*find_key(o, "encoder-Nvidia")), setting(sf::Encoder{Encoder::Nvidia}));
    EXPECT_TRUE(button_at(o, "encoder-Cpu").color);
    EXPECT_EQ(text_at(o, "delay-value"), "Stream delay: 90 s");
    EXPECT_EQ(find_key(o, "delay")->as<kelvra_ui::Slider>()->value, 60.0f);
    EXPECT_EQ(kelvra_ui::slide(*find_key(o, "delay"), 5), setting(sf::Delay{5}));
    EXPECT_EQ(kelvra_ui::type_text(*find_key(o, "virtual-camera"), "/dev/video3"), setting(sf::VirtualCamera{"/dev/video3"}));
    EXPECT_EQ(kelvra_ui::type_text(*find_key(o, "ndi-name"), "Hall"), setting(sf::NdiName{"Hall"}));
    // Nothing looked up (GStreamer did not start): every encoder reads as not found and can be chosen.
    o = settings_view(d, SettingsTab::Outputs, std::nullopt);
    EXPECT_EQ(kelvra_ui::texts(*find_key(o, "encoder-Cpu")), std::vector<std::string>{"Processor (not found)"});
    EXPECT_EQ(kelvra_ui::press(*find_key(o, "encoder-Cpu")), setting(sf::Encoder{Encoder::Cpu}));

    // Through the studio: asked when the dialog opens, not on every build.
    std::size_t calls = 0;
    s->factory_exists = [&](std::string_view) {
        ++calls;
        return false;
    };
    s->dialog = dialog::Settings{.draft = std::make_shared<AppSettings>(s->settings), .tab = SettingsTab::Outputs};
    s->update(msg::Tick{});
    const std::size_t per_opening = calls;
    EXPECT_EQ(per_opening, 13u) << "every factory of the four encoders, once";
    for (int i = 0; i < 20; ++i) {
        s->update(msg::Tick{});
        (void)s->view_app();
    }
    EXPECT_EQ(calls, per_opening);
    s->dialog = dialog::Settings{.draft = std::make_shared<AppSettings>(s->settings)};
    s->update(msg::Tick{});
    EXPECT_EQ(calls, 2 * per_opening);
}

TEST_F(SettingsDialog, TheStingersTabAlwaysShowsEightSlots) {
    AppSettings d = AppSettings::defaults();
    d.stingers = {engine::StingerConfig{"/clips/wipe.webm", 0.5f}, std::nullopt, engine::StingerConfig{"/clips/..", 0.02f}};
    const Element st = settings_view(d, SettingsTab::Stingers);
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_TRUE(find_key(st, fmt::format("stinger-{}", i))) << i;
        EXPECT_TRUE(kelvra_ui::find_text(st, fmt::format("S{}", i + 1))) << i;
        EXPECT_EQ(kelvra_ui::press(*find_key(st, fmt::format("stinger-{}-pick", i))), Msg(Message{msg::PickStinger{i}}));
    }
    EXPECT_EQ(kelvra_ui::texts(*find_key(st, "stinger-1-pick")), std::vector<std::string>{"Choose clip…"});
    EXPECT_EQ(kelvra_ui::texts(*find_key(st, "stinger-0-pick")), std::vector<std::string>{"Change…"});
    EXPECT_EQ(text_at(st, "stinger-0-file"), "wipe.webm");
    EXPECT_EQ(text_at(st, "stinger-0-cut-value"), "50%");
    EXPECT_EQ(text_at(st, "stinger-2-cut-value"), "2%");
    EXPECT_EQ(find_key(st, "stinger-2-cut")->as<kelvra_ui::Slider>()->value, 0.05f);
    EXPECT_EQ(text_at(st, "stinger-2-file"), "") << "a path without a file name";
    EXPECT_FALSE(find_key(st, "stinger-1-clear"));
    EXPECT_EQ(kelvra_ui::press(*find_key(st, "stinger-2-clear")), setting(sf::StingerClear{2}));
    EXPECT_EQ(kelvra_ui::slide(*find_key(st, "stinger-0-cut"), 0.7f), setting(sf::StingerCut{0, 0.7f}));
}

TEST_F(SettingsDialog, TheShortcutsTabListsEveryActionWithItsBindings) {
    const Action cut = Action::Cut{};
    s->settings.shortcuts = {{"F6", cut}, {"Ctrl+K", Action::Auto{}}};
    s->settings.midi = {{"note 1 60", cut}, {"cc 1 7", Action::Preview{2}}, {"note 1 61", cut}};
    Element sc = settings_view(s->settings, SettingsTab::Shortcuts);
    const auto& catalogue = Action::catalogue();
    const auto rows = kelvra_ui::children_of(*kelvra_ui::children_of(*find_key(sc, "shortcut-list"))[0]);
    ASSERT_EQ(rows.size(), 120u);
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(kelvra_ui::texts(*rows[i])[0], catalogue[i].label()) << i;
    EXPECT_EQ(kelvra_ui::texts(*rows.back())[0], Action(Action::OverlayToggle{4, 8}).label()) << "input 8 with two inputs";
    EXPECT_EQ(text_at(*rows[0], "bindings"), "F6 · note 1 60 · note 1 61");
    EXPECT_EQ(kelvra_ui::press(*find_key(*rows[0], "clear")), Msg(Message{msg::ClearShortcuts{cut}}));
    EXPECT_EQ(text_at(*rows[2], "bindings"), "");
    EXPECT_FALSE(kelvra_ui::press(*find_key(*rows[2], "clear"))) << "nothing to clear";
    EXPECT_EQ(kelvra_ui::press(*find_key(*rows[2], "learn")), Msg(Message{msg::LearnShortcut{catalogue[2]}}));
    EXPECT_EQ(text_at(sc, "last-midi"), "Last MIDI message: —");
    EXPECT_EQ(find_key(sc, "shortcut-list")->as<kelvra_ui::Scrollable>()->height, kelvra_ui::Fixed(420));

    // Learning: the prompt in orange and Learn lit, on that row only.
    s->learning = cut;
    s->last_midi = "cc 1 7";
    sc = settings_view(s->settings, SettingsTab::Shortcuts);
    const auto learning = kelvra_ui::children_of(*kelvra_ui::children_of(*find_key(sc, "shortcut-list"))[0]);
    const auto* prompt = find_key(*learning[0], "bindings")->as<kelvra_ui::Text>();
    EXPECT_EQ(prompt->content, "Press a key or MIDI control…");
    EXPECT_EQ(prompt->color, view::kOrange);
    EXPECT_EQ(find_key(*learning[0], "learn")->as<kelvra_ui::Button>()->color, view::kOrange);
    EXPECT_FALSE(find_key(*learning[1], "learn")->as<kelvra_ui::Button>()->color);
    EXPECT_EQ(text_at(sc, "last-midi"), "Last MIDI message: cc 1 7");
}

TEST_F(SettingsDialog, TheRemoteAddressesNeverCarryTheKey) {
    struct Case {
        std::string url, base;
    };
    for (const auto& c : {Case{"http://192.168.1.20:8090/?key=s3cret", "http://192.168.1.20:8090"},
                          Case{"http://192.168.1.20:8090/", "http://192.168.1.20:8090"},
                          Case{"http://10.0.0.5:9000//?key=a?b", "http://10.0.0.5:9000"},
                          Case{"http://10.0.0.5:9000", "http://10.0.0.5:9000"}}) {
        const auto rows = dialogs::remote_addresses(c.url);
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"Web controller", c.base + "/"}));
        EXPECT_EQ(rows[1], (std::pair<std::string, std::string>{"Telestrator (draw on the program)", c.base + "/telestrator"}));
        EXPECT_EQ(rows[2], (std::pair<std::string, std::string>{"LiveLAN", c.base + "/livelan"}));
        EXPECT_EQ(rows[3], (std::pair<std::string, std::string>{"API", c.base + "/api?Function=Cut"}));
    }
    // The draft's part: switch, port, masked password, and no addresses while the server is off.
    AppSettings d = AppSettings::defaults();
    d.remote = {.enabled = true, .port = 8123, .password = "pw"};
    const Element r = settings_view(d, SettingsTab::Remote);
    EXPECT_TRUE(find_key(r, "remote-enabled")->as<kelvra_ui::Checkbox>()->checked);
    EXPECT_EQ(find_key(r, "remote-port")->as<kelvra_ui::TextInput>()->value, "8123");
    EXPECT_EQ(find_key(r, "remote-port")->as<kelvra_ui::TextInput>()->width, kelvra_ui::Fixed(100));
    EXPECT_TRUE(find_key(r, "remote-password")->as<kelvra_ui::TextInput>()->secure);
    EXPECT_EQ(kelvra_ui::type_text(*find_key(r, "remote-port"), "80"), setting(sf::RemotePort{"80"}));
    EXPECT_EQ(kelvra_ui::toggle(*find_key(r, "remote-enabled"), false), setting(sf::RemoteEnabled{false}));
    EXPECT_FALSE(find_key(r, "remote-address-0"));
}

}  // namespace
}  // namespace kelvra_1

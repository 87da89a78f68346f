// The side panel as element trees: strips, buses and headphones, scopes and alerts.

#include <gtest/gtest.h>

#include "app/views.hpp"
#include "app_rig.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/inspect.hpp"
#include "view/helpers.hpp"

namespace kelvra_1 {
namespace {

using namespace std::chrono_literals;
using engine::SourceKind;
using kelvra_ui::Button;
using kelvra_ui::Element;
using kelvra_ui::find_key;
using kelvra_ui::Msg;
namespace ms = engine::monitor_source;

// Each test edits the fields of a booted Studio, builds an element tree from them and looks
// elements up by key. A tree shows the state at the moment it was built, so a test that changes
// the Studio afterwards has to build the tree again.
class SidePanelView : public ::testing::Test {
protected:
    // The settings are written before the boot so that the Studio starts from them. English is
    // chosen because the tests compare shown texts. The inputs found at boot are dropped, so a
    // tree holds just the strips a test asks for.
    void SetUp() override {
        testing::write_settings(testing::kSmallCanvas);
        kelvra_i18n::choose(kAppId, "en");
        s = testing::boot(clock);
        ASSERT_TRUE(s);
        s->engine = engine::Engine::new_({320, 180, 30}, {});
        s->inputs.clear();
    }
    // The chosen language belongs to the process, not to the fixture, so it is set back after a
    // test that switched to Arabic.
    void TearDown() override { kelvra_i18n::choose(kAppId, "en"); }

    // Sound flag, levels and error keep their defaults, so a test sets just the fields it is
    // about.
    engine::InputInfo input(std::uint64_t id, SourceKind kind, std::string name = "In") {
        engine::InputInfo in;
        in.id = id;
        in.config = engine::InputConfig::new_(std::move(name), std::move(kind));
        return in;
    }
    const Element* strip(const Element& root, std::uint64_t id) { return find_key(root, fmt::format("strip-{}", id)); }
    // A button may sit inside a tooltip that carries the key, so one such layer is taken off
    // first. The result is null when the key is missing or the element is no button. It points
    // into the tree, which must outlive it.
    const Button* button(const Element& root, std::string_view key) {
        const Element* e = find_key(root, key);
        if (!e) return nullptr;
        if (auto* tip = e->as<kelvra_ui::Tooltip>()) e = tip->content.get();
        return e->as<Button>();
    }

    // Declared before the Studio so that it is destroyed after it.
    testing::ManualClock clock;
    std::unique_ptr<Studio> s;
};

TEST_F(SidePanelView, OnlyInputsThatCarrySoundGetAStrip) {
    s->inputs = {input(1, SourceKind::File{"/a.mp4", true}), input(2, SourceKind::Microphone{"Desk"}),
                 input(3, SourceKind::SystemAudio{}), input(4, SourceKind::TestPattern{})};
    // A test pattern earns its strip through this flag, while the microphone and the system sound
    // get theirs without it. The file input, whose flag is left alone, gets none.
    s->inputs[3].has_audio = true;
    const Element mixer = audio_mixer(*s);
    EXPECT_FALSE(strip(mixer, 1));
    EXPECT_TRUE(strip(mixer, 2));
    EXPECT_TRUE(strip(mixer, 3));
    EXPECT_TRUE(strip(mixer, 4));
    EXPECT_TRUE(find_key(mixer, "master"));
}

TEST_F(SidePanelView, NamesAndLevelsFollowTheirRules) {
    // Nine characters still fit, as in "Camera 12"; longer names keep eight and gain an ellipsis.
    // Characters are counted, not bytes: "É" takes two bytes in UTF-8, so a cut at eight bytes
    // would leave "Émissio".
    const std::vector<std::pair<std::string, std::string>> names{
        {"Camera 1 (left)", "Camera 1…"}, {"Camera 12", "Camera 12"}, {"Émissions1", "Émission…"}, {"", ""}};
    for (const auto& [name, shown] : names) EXPECT_EQ(strip_name(name), shown) << name;
    // The table fits 40·log10(v): 0.5 gives -12.04 and 1.4 gives 5.85, shown as +6. 0.99 gives
    // -0.17, which must read "+0" and not "-0". Tiny, negative and NaN values all show as minus
    // infinity.
    const std::vector<std::pair<float, std::string>> levels{
        {1.0f, "+0 dB"}, {0.5f, "-12 dB"}, {1.4f, "+6 dB"}, {0.0f, "-∞ dB"}, {0.0001f, "-∞ dB"},
        {0.99f, "+0 dB"}, {-1.0f, "-∞ dB"}, {std::nanf(""), "-∞ dB"}};
    for (const auto& [v, text] : levels) EXPECT_EQ(level_text(v), text) << v;
}

TEST_F(SidePanelView, MetersClampAndEveryStripControlNamesItsInput) {
    auto in = input(7, SourceKind::Microphone{"Desk"}, "Desk mic");
    // Both levels and the volume lie outside their ranges on purpose. The meters stop at 1 and 0
    // and the fader at 1.4, while the level text is still worked out from the full volume of 2.0.
    in.levels = {1.7f, -0.2f};
    in.config.volume = 2.0f;
    in.config.muted = true;
    // Bit n stands for bus n, so 0b101 lights the buttons of bus 0 and bus 2.
    in.config.buses = 0b0000'0101;
    s->inputs = {in};
    const Element mixer = audio_mixer(*s);
    // This refers into the mixer tree, which is why the tree is kept in a named variable.
    const Element& st = *strip(mixer, 7);
    EXPECT_EQ(find_key(st, "meter-left")->as<kelvra_ui::Meter>()->value, 1.0f);
    EXPECT_EQ(find_key(st, "meter-right")->as<kelvra_ui::Meter>()->value, 0.0f);
    EXPECT_FLOAT_EQ(find_key(st, "fader")->as<kelvra_ui::Slider>()->value, 1.4f);
    EXPECT_EQ(find_key(st, "level")->as<kelvra_ui::Text>()->content, level_text(2.0f));
    // Sliding and pressing only give back the message the control would send. Nothing passes it to
    // update, so the state set above still holds for the later checks.
    EXPECT_EQ(kelvra_ui::slide(*find_key(st, "fader"), 0.5f), Msg(Message{msg::Volume{7, 0.5f}}));
    EXPECT_EQ(kelvra_ui::press(*button(st, "mute")), Msg(Message{msg::Mute{7}}));
    EXPECT_EQ(button(st, "mute")->color, view::kRed);
    EXPECT_EQ(kelvra_ui::press(*button(st, "solo")), Msg(Message{msg::Solo{7}}));
    EXPECT_EQ(kelvra_ui::press(*button(st, "afv")), Msg(Message{msg::AudioFollow{7}}));
    for (std::size_t bus = 0; bus < 8; ++bus) {
        const Button* b = button(st, fmt::format("bus-{}", bus));
        ASSERT_TRUE(b);
        EXPECT_EQ(kelvra_ui::press(*b), Msg(Message{msg::Bus{7, bus}}));
        // An unlit bus button has no colour at all. Of the lit ones, bus 0 is red and bus 2 blue.
        const bool on = bus == 0 || bus == 2;
        EXPECT_EQ(b->color.has_value(), on) << bus;
        if (on) EXPECT_EQ(*b->color, bus == 0 ? view::kRed : view::kBlue);
    }

    s->mix.master_volume = 0.5f;
    s->mix.master_mute = true;
    const Element again = audio_mixer(*s);
    EXPECT_EQ(find_key(again, "master-level")->as<kelvra_ui::Text>()->content, "-12 dB");
    EXPECT_EQ(kelvra_ui::slide(*find_key(again, "master-fader"), 0.7f), Msg(Message{msg::MasterVolume{0.7f}}));
    EXPECT_EQ(kelvra_ui::press(*button(again, "master-mute")), Msg(Message{msg::MasterMute{}}));
    EXPECT_EQ(button(again, "master-mute")->color, view::kRed);
}

TEST_F(SidePanelView, TheHeadphoneListNamesBusesAndShowsASoloedInputOutsideItsOptions) {
    s->inputs = {input(5, SourceKind::Microphone{"Desk"}, "Guest")};
    // A soloed input is not among the list's options, so nothing is selected and the shown text is
    // built from the input's name instead.
    s->mix.headphone_source = ms::Solo{5};
    s->mix.headphones_on = false;
    Element buses = buses_panel(*s);
    const auto* list = find_key(buses, "phones-source")->as<kelvra_ui::PickList>();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->options, (std::vector<std::string>{"Master", "Bus A", "Bus B", "Bus C", "Bus D", "Bus E", "Bus F",
                                                       "Bus G"}));
    EXPECT_EQ(kelvra_ui::shown_choice(*list), "🎧 Guest");
    EXPECT_FALSE(list->selected);
    EXPECT_EQ(kelvra_ui::select(*find_key(buses, "phones-source"), 0),
              Msg(Message{msg::HeadphonesSource{ms::Master{}}}));
    // The position in the list is the bus number: 0 is the master and 3 is "Bus C".
    EXPECT_EQ(kelvra_ui::select(*find_key(buses, "phones-source"), 3), Msg(Message{msg::HeadphonesSource{ms::Bus{3}}}));
    EXPECT_FALSE(button(audio_mixer(*s), "solo")->color) << "headphones off: nobody is heard alone";
    // The button sends the opposite of the present state: true while the headphones are off, false
    // once they are on.
    EXPECT_EQ(kelvra_ui::press(*button(buses, "phones-on")), Msg(Message{msg::Headphones{true}}));

    s->mix.headphones_on = true;
    EXPECT_EQ(button(audio_mixer(*s), "solo")->color, view::kOrange);
    buses = buses_panel(*s);
    EXPECT_EQ(kelvra_ui::press(*button(buses, "phones-on")), Msg(Message{msg::Headphones{false}}));
    EXPECT_EQ(button(buses, "phones-on")->color, view::kGreen);
    EXPECT_EQ(kelvra_ui::slide(*find_key(buses, "phones-level"), 0.4f), Msg(Message{msg::HeadphonesVolume{0.4f}}));

    s->mix.headphone_source = ms::Bus{2};
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(buses_panel(*s), "phones-source")->as<kelvra_ui::PickList>()), "Bus B");
    // No input has this id, as after a removal. The list must still be built, with an empty name
    // after the sign.
    s->mix.headphone_source = ms::Solo{99};
    EXPECT_EQ(kelvra_ui::shown_choice(*find_key(buses_panel(*s), "phones-source")->as<kelvra_ui::PickList>()), "🎧 ");
}

TEST_F(SidePanelView, BusStripsSendTheirOwnBus) {
    // One muted bus among seven shows that each strip reads its own flag. Bus 0 has no strip in
    // this panel, so the loop starts at 1.
    s->mix.bus_mute[4] = true;
    const Element buses = buses_panel(*s);
    EXPECT_FALSE(find_key(buses, "bus-strip-0"));
    for (std::size_t bus = 1; bus < 8; ++bus) {
        const Element* st = find_key(buses, fmt::format("bus-strip-{}", bus));
        ASSERT_TRUE(st) << bus;
        EXPECT_EQ(kelvra_ui::slide(*find_key(*st, "fader"), 0.2f), Msg(Message{msg::BusVolume{bus, 0.2f}}));
        EXPECT_EQ(kelvra_ui::press(*button(*st, "mute")), Msg(Message{msg::BusMute{bus}}));
        EXPECT_EQ(button(*st, "mute")->color.has_value(), bus == 4);
    }
}

TEST_F(SidePanelView, AlertsShowTheirAgesOrTheCheckMark) {
    s->side_tab = SidePanel::Alerts;
    Element p = side_panel(*s);
    EXPECT_TRUE(find_key(p, "all-fine"));
    EXPECT_TRUE(kelvra_ui::find_text(p, "✓ Everything looks fine"));
    EXPECT_TRUE(kelvra_ui::find_text(p, "Alerts"));

    // An age is the clock's reading minus the alert's start: 3725 s is 1 h, 2 min and 5 s. A start
    // that lies 5 s ahead shows zero, not a negative age.
    s->alerts = {Alert{"one", clock.at - 3725s, "clip"}, Alert{"two", clock.at, "ftb"},
                 Alert{"three", clock.at + 5s, "late"}};
    p = side_panel(*s);
    EXPECT_TRUE(kelvra_ui::find_text(p, "⚠ Alerts (3)"));
    EXPECT_EQ(find_key(*find_key(p, "alert-0"), "age")->as<kelvra_ui::Text>()->content, "01:02:05");
    EXPECT_EQ(find_key(*find_key(p, "alert-1"), "age")->as<kelvra_ui::Text>()->content, "00:00:00");
    EXPECT_EQ(find_key(*find_key(p, "alert-2"), "age")->as<kelvra_ui::Text>()->content, "00:00:00");
    EXPECT_FALSE(find_key(p, "all-fine"));
    EXPECT_EQ(kelvra_ui::press(*button(p, "tab-buses")), Msg(Message{msg::SidePanel{SidePanel::Buses}}));
    EXPECT_EQ(button(p, "tab-alerts")->color, view::kBlue);
    EXPECT_FALSE(button(p, "tab-mixer")->color);
}

TEST_F(SidePanelView, ScopesWaitForTheirFirstPicturesAndAreMadeOnlyWhileShown) {
    s->side_tab = SidePanel::Scopes;
    EXPECT_TRUE(kelvra_ui::find_text(side_panel(*s), "…"));

    // A mixer-less engine: the test stores the monitor sets itself.
    engine::Frame f = engine::Frame::new_(64, 36);
    auto program = std::make_shared<const engine::Frame>(std::move(f));
    std::uint64_t serial = 100;
    // The serial grows with each set because a refresh skips a set whose serial it has already
    // seen. The lock ends with the lambda, before update reads the monitors.
    auto new_set = [&] {
        auto m = s->engine.shared()->monitors.lock();
        m->ticks = ++serial;
        m->program = program;
    };
    std::vector<bool> made;
    for (int i = 0; i < 6; ++i) {
        // Cleared before each tick, so a value found afterwards was made by that very tick.
        s->scopes.reset();
        new_set();
        s->update(msg::Tick{});
        made.push_back(s->scopes.has_value());
    }
    std::vector<bool> want;
    // Scopes are made on every third tick. With six ticks since the boot this covers ticks 1 to 6
    // and expects pictures on 3 and 6.
    for (std::uint64_t t = s->ticks - 5; t <= s->ticks; ++t) want.push_back(t % 3 == 0);
    EXPECT_EQ(made, want);
    EXPECT_TRUE(find_key(side_panel(*s), "waveform") || !s->scopes);

    // Another tab: nothing is made, and the last pictures stay for the next visit.
    while (!s->scopes) {
        // One of three ticks in a row is a multiple of three, so this ends after three rounds at
        // most.
        new_set();
        s->update(msg::Tick{});
    }
    const auto kept = s->scopes->first;
    s->update(msg::SidePanel{SidePanel::Mixer});
    // Six ticks include two on which the scopes would be made anew if their tab were shown.
    for (int i = 0; i < 6; ++i) {
        new_set();
        s->update(msg::Tick{});
    }
    EXPECT_EQ(s->scopes->first, kept);
    // The tab is set without a tick, so the panel has to draw the pictures kept from before.
    s->side_tab = SidePanel::Scopes;
    EXPECT_TRUE(find_key(side_panel(*s), "waveform"));
    EXPECT_TRUE(find_key(side_panel(*s), "vectorscope"));
}

TEST_F(SidePanelView, RightToLeftMirrorsTheTabsButNotTheStrips) {
    s->inputs = {input(1, SourceKind::Microphone{"A"}), input(2, SourceKind::Microphone{"B"})};
    kelvra_i18n::choose(kAppId, "ar");
    const Element p = side_panel(*s);
    const auto tabs = kelvra_ui::children_of(*find_key(p, "tabs"));
    EXPECT_EQ(tabs.front()->key, "tab-alerts");
    const Element& strips = *find_key(p, "strips");
    std::vector<std::string> order;
    // The walk meets the strips in tree order. The list must read 1, 2 in Arabic too, although the
    // row of tabs now begins with the alerts.
    kelvra_ui::walk(strips, [&](const Element& e) {
        if (e.key.starts_with("strip-")) order.push_back(e.key);
    });
    EXPECT_EQ(order, (std::vector<std::string>{"strip-1", "strip-2"}));
}

}  // namespace
}  // namespace kelvra_1

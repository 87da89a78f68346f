// The streaming dialog: a card per destination of the live settings, the quality and delay in use,
// and the button that starts or ends the stream. Every edit is applied and saved at once.

#include <fmt/format.h>

#include "dialogs/dialogs.hpp"
#include "kelvra/i18n/i18n.hpp"

namespace kelvra_1::dialogs {

namespace {

using kelvra_i18n::t;
using kelvra_i18n::tf;
using kelvra_ui::Align;
using kelvra_ui::Button;
using kelvra_ui::ButtonStyle;
using kelvra_ui::Column;
using kelvra_ui::Container;
using kelvra_ui::Fill;
using kelvra_ui::keyed;
using kelvra_ui::Msg;
using kelvra_ui::Text;
using settings::Platform;
namespace df = destination_field;

// The order here is the order of the pick list, and a picked index is turned back into a platform
// through this same table. Names and choices therefore stay matched when entries are added or
// moved.
constexpr Platform kPlatforms[] = {Platform::YouTube, Platform::Twitch,     Platform::Facebook,
                                   Platform::Kick,    Platform::CustomRtmp, Platform::Srt};

// Every edit carries the position of its destination, so `index` must be the place in the settings
// list that the card was built from.
Message changed(std::size_t index, DestinationField f) { return msg::DestinationChanged{index, std::move(f)}; }

// Builds the card from a snapshot of one destination. Each handler captures `i` by value, because
// it runs after this call has returned, and holds no reference to `d`.
Element card(std::size_t i, const settings::Destination& d) {
    std::vector<std::string> names;
    // Stays empty when the destination's platform is not in the table, and the pick list then
    // shows no choice.
    std::optional<std::size_t> selected;
    for (std::size_t p = 0; p < std::size(kPlatforms); ++p) {
        names.push_back(settings::display_text(kPlatforms[p]));
        if (kPlatforms[p] == d.platform) selected = p;
    }
    // Prefix for the keys and ids of this card's widgets, which keeps them apart from those of
    // other cards. Index 0 gives "destination-0-url", while its label counts from one and shows 1.
    const std::string key = fmt::format("destination-{}", i);
    Element head = reading_row(
        {keyed(key + "-on", kelvra_ui::Checkbox{.label = tf("studio.stream.destination", {{"n", i + 1}}),
                                                .checked = d.enabled,
                                                .on_toggle = [i](bool on) -> Msg { return changed(i, df::Enabled{on}); }}),
         kelvra_ui::Space{.width = Fill},
         keyed(key + "-platform", kelvra_ui::PickList{.options = std::move(names),
                                                      .selected = selected,
                                                      .on_select = [i](std::size_t p) -> Msg {
                                                          // An index beyond the table yields an empty message
                                                          // instead of a read past the end of the array.
                                                          if (p >= std::size(kPlatforms)) return {};
                                                          // df::Platform is the edit that is sent; the value
                                                          // inside it is the settings' own Platform from the
                                                          // table.
                                                          return changed(i, df::Platform{kPlatforms[p]});
                                                      },
                                                      .padding = {5, 10}})},
        0, Align::Center, Fill);
    // The field shows the stored text unchanged, and typed text is passed on without any check of
    // its form.
    Element url = keyed(key + "-url", kelvra_ui::TextInput{.id = key + "-url",
                                                           .value = d.url,
                                                           .placeholder = t("studio.stream.url"),
                                                           .on_input = [i](std::string text) -> Msg {
                                                               return changed(i, df::Url{std::move(text)});
                                                           },
                                                           .width = Fill});
    // Drawn as dots: the key is never shown in clear.
    Element secret = keyed(key + "-key", kelvra_ui::TextInput{.id = key + "-key",
                                                              .value = d.key,
                                                              .placeholder = t("studio.stream.key"),
                                                              .on_input = [i](std::string text) -> Msg {
                                                                  // Takes the same route as the URL edit; only the
                                                                  // kind of field differs, so the receiver can tell
                                                                  // the two texts apart.
                                                                  return changed(i, df::Key{std::move(text)});
                                                              },
                                                              .secure = true,
                                                              .width = Fill});
    // The three parts are moved into the card, so none of them may be used after this point.
    return keyed(key, Container{.content = Column{.children = {std::move(head), std::move(url), std::move(secret)},
                                                  .spacing = 6,
                                                  .width = Fill},
                                .padding = 10,
                                .width = Fill,
                                .style = {.background = kCardColor, .radius = 6}});
}

}  // namespace

// Reads the live settings and the running outputs directly, with no draft in between, so it shows
// whatever the studio holds at the moment it is built.
Element stream_body(const Studio& s) {
    Column cards{.spacing = 8, .width = Fill};
    // The loop index is what the cards' messages carry back, so the list must be walked in its own
    // order, with no entry filtered out or sorted.
    for (std::size_t i = 0; i < s.settings.destinations.size(); ++i)
        cards.children.push_back(card(i, s.settings.destinations[i]));
    // Streaming is judged by the outputs that exist, not by the destinations' checkboxes: a ticked
    // destination alone leaves the button on start.
    const bool streaming = !s.stream_outputs.empty();
    // The same message is sent in both states. Only the label and style change, so the receiver
    // decides whether to start or stop.
    Element go = keyed("stream-toggle",
                       Button{.content = Text{.content = t(streaming ? "studio.stream.stop" : "studio.stream.start")},
                              .on_press = Msg(Message{msg::ToggleStream{}}),
                              .style = streaming ? ButtonStyle::Danger : ButtonStyle::Primary,
                              .padding = {5, 10}});
    auto grey = [](std::string text) {
        return Text{.content = std::move(text), .size = 12, .color = view::kGrey, .width = Fill, .wrap = true};
    };
    // The filling space in the last row takes up the free width and pushes the button to the right
    // edge.
    return Column{.children = {keyed("stream-hint", hint("studio.stream.hint")),
                               keyed("destinations", std::move(cards)),
                               keyed("stream-quality", grey(tf("studio.settings.bitrate_value", {{"kbps", s.settings.bitrate_kbps}}))),
                               keyed("stream-delay", grey(tf("studio.stream.delay_value", {{"secs", s.settings.stream_delay_secs}}))),
                               reading_row({kelvra_ui::Space{.width = Fill}, std::move(go)}, 0, Align::Start, Fill)},
                  .spacing = 10,
                  .width = Fill};
}

}  // namespace kelvra_1::dialogs

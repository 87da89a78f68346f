// The cameras panel: one card per camera in engine order (letter, name, sound marker, remove, the
// preview well that selects the camera, its level and its error) and, below eight, the add button.

#include <algorithm>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/panels.hpp"
#include "view/widgets.hpp"

namespace kelvra_3::view {

using namespace kelvra_ui;
using kelvra_i18n::t;
namespace msg = app::msg;
using app::Message;

namespace {

const Color card_background = Color::rgb8(39, 43, 52);

// The picture fitted into the well with its aspect kept, at the well's top left.
Element well_picture(const ImageHandle& picture) {
    // The handle is captured by value because the canvas calls the lambda after this function has
    // returned.
    return Canvas{.draw = [picture](const std::any&, Size bounds) {
                      Drawing d;
                      // An empty picture, or one without width or height, draws nothing; this also
                      // keeps the divisions below from dividing by zero.
                      if (picture.empty() || picture.width() == 0 || picture.height() == 0) return d;
                      // The smaller ratio is the one at which both sides fit. With bounds of 208
                      // by 118, a 1920 by 1080 picture has ratios of about 0.108 and 0.109, so it
                      // is drawn 208 by 117.
                      const float scale = std::min(bounds.width / float(picture.width()),
                                                   bounds.height / float(picture.height()));
                      d.image(picture, Rect{0, 0, picture.width() * scale, picture.height() * scale});
                      return d;
                  },
                  .width = Fill,
                  .height = Fill};
}

// Builds one card from the camera's own info plus the previews and levels that the app keeps by
// camera id. `index` is used for the letter alone; everything else, including the messages, goes
// by `cam.id`.
Element card(const app::App& app, const replay::CameraInfo& cam, std::size_t index, const replay::PlayState& state) {
    Color border = colour::neutral;
    // Only the camera chosen on the controlled channel gets a coloured border: green while that
    // channel is live, red while it is not. A channel without a camera leaves every card neutral.
    if (state.camera && *state.camera == cam.id) border = state.live ? colour::green : colour::red;

    Element sound = cam.sound ? hint(label("\U0001F50A", 11), t("replay.has_sound"))
                              : hint(label("\U0001F507", 11, colour::muted), t("replay.no_sound"));
    Element remove = keyed("remove", Button{.content = label("\u2715", 11),
                                            .on_press = Message{msg::RemoveCamera{cam.id}},
                                            .style = ButtonStyle::Text,
                                            .padding = Padding(0, 4)});
    // The name takes the spare width, which pushes the sound marker and the remove button to the
    // card's far edge.
    Text name = label(cam.name, 12);
    name.width = Fill;
    Row header = dir_row({keyed("letter", label(camera_letter(index), 14, colour::amber)), keyed("name", std::move(name)),
                          keyed("sound", std::move(sound)), std::move(remove)});
    header.spacing = 6;
    header.align_y = Align::Center;
    header.width = Fill;

    // A camera may have no preview entry, so the map is searched, not indexed, and the well then
    // stays black at the same fixed height.
    const auto picture = app.camera_previews.find(cam.id);
    Element well = Container{.content = picture == app.camera_previews.end() ? Element(Space{})
                                                                              : well_picture(picture->second),
                             .width = Fill,
                             .height = Fixed(118),
                             .style = ContainerStyle{.background = Color::rgb8(0, 0, 0)}};
    // Only the well is inside the mouse area, so a press on the remove button in the header does
    // not also select the camera.
    Children rows{std::move(header),
                  keyed("preview", MouseArea{.content = std::move(well), .on_press = Message{msg::SelectCamera{cam.id}}})};
    if (cam.sound) {
        // A camera with sound but no level entry shows an empty meter, so the card's layout
        // doesn't depend on whether a level has arrived.
        const auto level = app.camera_levels.find(cam.id);
        rows.push_back(keyed("level", meter(level == app.camera_levels.end() ? 0.0f : level->second, colour::green)));
    }
    if (cam.status) {
        Text error = label(*cam.status, 10, colour::red);
        error.wrap = true;
        error.width = Fill;
        rows.push_back(keyed("status", std::move(error)));
    }
    // The key uses the id because the letter follows the position: a camera that moves up a place
    // changes its letter but keeps its key.
    return keyed("camera-" + std::to_string(cam.id),
                 Container{.content = Column{.children = std::move(rows), .spacing = 4, .width = Fill},
                           .padding = Padding(6),
                           .width = Fill,
                           .style = ContainerStyle{.background = card_background, .border_color = border,
                                                   .border_width = 2, .radius = 6}});
}

}  // namespace

// Index 0 gives A and index 7 gives H; from 8 on the answer is a question mark. The angle buttons
// in the centre panel use the same function, so cards and angles agree on letters.
std::string camera_letter(std::size_t index) {
    if (index >= 8) return "?";
    return std::string(1, static_cast<char>('A' + index));
}

Element cameras_panel(const app::App& app) {
    // One copy of the list serves both the cards and the limit check below, so the two can't
    // disagree within a pass.
    const auto cams = app.engine.cameras();
    const replay::PlayState state = app.engine.play_state(app.channel);
    Children cards;
    for (std::size_t i = 0; i < cams.size(); ++i) cards.push_back(card(app, cams[i], i, state));
    // At the limit the button is left out altogether, not shown disabled.
    if (cams.size() < replay::kMaxCameras) {
        cards.push_back(keyed("add-camera",
                              Button{.content = Container{.content = label("+ " + t("replay.add_camera")),
                                                          .width = Fill,
                                                          .align_x = Align::Center},
                                     .on_press = Message{msg::OpenAdd{}},
                                     .style = ButtonStyle::Primary,
                                     .padding = Padding(12),
                                     .width = Fill}));
    }
    // The cards and the add button scroll together, while the title stays put outside the
    // scrollable.
    Element list = Scrollable{.content = Column{.children = std::move(cards), .spacing = 8, .width = Fill},
                              .width = Fill,
                              .height = Fill};
    return keyed("cameras-panel",
                 Container{.content = Column{.children = {keyed("cameras-title", label(t("replay.cameras"), 14)),
                                                          std::move(list)},
                                             .spacing = 6,
                                             .width = Fill,
                                             .height = Fill},
                           .padding = Padding(10),
                           .width = Fixed(240),
                           .height = Fill,
                           .style = panel(theme())});
}

}  // namespace kelvra_3::view

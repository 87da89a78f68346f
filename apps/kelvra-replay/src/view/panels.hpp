#pragma once
// The places of the replay window, each a view of the application state: the cameras panel, the
// centre panel, the event panel, the footer and the dialog layer.

#include "app/app.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_3::view {

kelvra_ui::Element cameras_panel(const app::App& app);
kelvra_ui::Element center_panel(const app::App& app);
kelvra_ui::Element events_panel(const app::App& app);
kelvra_ui::Element footer(const app::App& app);
kelvra_ui::Element dialog_layer(const app::App& app, const app::Dialog& dialog);

// The letter of the camera at this place in the list: "A" to "H", "?" beyond.
std::string camera_letter(std::size_t index);

}  // namespace kelvra_3::view

#pragma once
// The panels of the titles window that show lists kept elsewhere: pure functions of the state.

#include "app.hpp"
#include "kelvra/ui/element.hpp"

namespace kelvra_5::view {

// The left panel's library tab: the folder, its commands and the template files with thumbnails.
kelvra_ui::Element library_tab(const App& app);

// The right panel's Data tab: the source, its mapping, navigation, the two timers and the rows.
kelvra_ui::Element data_tab(const App& app);

}  // namespace kelvra_5::view

// The sources column and the poll and style tabs.

#include "app/app.hpp"
#include "kelvra/ui/chrome.hpp"
#include "view/widgets.hpp"

namespace kelvra_4 {

using namespace kelvra_ui;

Element App::sources_panel() const { return view::panel(Column{.width = Fill}, Fixed(320)); }

Element App::poll_view() const { return Column{.width = Fill}; }

Element App::style_view() const { return Column{.width = Fill}; }

}  // namespace kelvra_4

#pragma once
// Key events as the program hears them. Internal to the library.

#include <QKeyEvent>

#include "kelvra/ui/task.hpp"

namespace kelvra_ui::detail {

// The toolkit's key event as a KeyEvent: its name, or the character of the key itself with no
// modifier applied (Shift+1 gives "1" with Shift held, and "!" as its text), so shortcuts bind by key.
KeyEvent to_key_event(const QKeyEvent& e, KeyKind kind, WindowId window);

// The character a key gives without Shift on the common US layout; the input when none is known.
// Stands in where the platform gives no key code to ask the real layout with.
char32_t unshifted_us(char32_t c);

}  // namespace kelvra_ui::detail

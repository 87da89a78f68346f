/*
 * Turns a Qt key event into the program's KeyEvent. Keys with a fixed name are looked up first;
 * for the others the bare character is asked of the X server's keymap, with a US table as the
 * fallback when Shift is held. The typed text is carried separately and keeps its modifiers.
 */
#include "keys.hpp"

#include <QGuiApplication>
#include <qguiapplication_platform.h>
#include <xkbcommon/xkbcommon.h>

#include "widgets.hpp"

// Last: Xlib defines macros (None, Bool, Status, ...) that clash with names in Qt's headers.
#include <X11/XKBlib.h>

namespace kelvra_ui::detail {

namespace {

// An empty result tells to_key_event to work out a character instead. Related keys share a name:
// Key_Backtab, which Qt reports for Shift+Tab, gives "Tab".
std::string named_key(int key) {
    switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter: return "Enter";
        case Qt::Key_Escape: return "Escape";
        case Qt::Key_Tab:
        case Qt::Key_Backtab: return "Tab";
        case Qt::Key_Space: return "Space";
        case Qt::Key_Backspace: return "Backspace";
        case Qt::Key_Delete: return "Delete";
        case Qt::Key_Insert: return "Insert";
        case Qt::Key_Home: return "Home";
        case Qt::Key_End: return "End";
        case Qt::Key_PageUp: return "PageUp";
        case Qt::Key_PageDown: return "PageDown";
        case Qt::Key_Up: return "ArrowUp";
        case Qt::Key_Down: return "ArrowDown";
        case Qt::Key_Left: return "ArrowLeft";
        case Qt::Key_Right: return "ArrowRight";
        case Qt::Key_Shift: return "Shift";
        case Qt::Key_Control: return "Control";
        case Qt::Key_Alt:
        case Qt::Key_AltGr: return "Alt";
        case Qt::Key_Meta:
        case Qt::Key_Super_L:
        case Qt::Key_Super_R: return "Super";
        case Qt::Key_CapsLock: return "CapsLock";
        case Qt::Key_Print: return "PrintScreen";
        case Qt::Key_Pause: return "Pause";
        default: break;
    }
    // Qt numbers the F keys in sequence: Key_F5 - Key_F1 is 4, and 4 + 1 gives "F5".
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return "F" + std::to_string(key - Qt::Key_F1 + 1);
    return {};
}

// The key's symbol at the first shift level of the active group, from the X server's own keymap.
std::optional<char32_t> x11_unshifted(const QKeyEvent& e) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    const quint32 code = e.nativeScanCode();
    // X keycodes run from 8 to 255; the check also keeps the cast to KeyCode, one byte wide, from
    // wrapping.
    if (!dpy || code < 8 || code > 255) return std::nullopt;
    // Bits 13 and 14 of the X state hold the active layout group: 0x2001 (second group, Shift
    // held) gives 1.
    const unsigned group = (e.nativeModifiers() >> 13) & 3;
    const KeySym sym = XkbKeycodeToKeysym(dpy, KeyCode(code), int(group), 0);
    if (sym == NoSymbol) return std::nullopt;
    const uint32_t cp = xkb_keysym_to_utf32(xkb_keysym_t(sym));
    // Symbols without a character (0), control codes, space and Delete are refused, which leaves
    // the caller with Qt's own key value.
    if (cp <= 0x20 || cp == 0x7f) return std::nullopt;
    return char32_t(cp);
}

}  // namespace

char32_t unshifted_us(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> table[] = {
        {U'!', U'1'}, {U'@', U'2'}, {U'#', U'3'}, {U'$', U'4'}, {U'%', U'5'}, {U'^', U'6'}, {U'&', U'7'},
        {U'*', U'8'}, {U'(', U'9'}, {U')', U'0'}, {U'_', U'-'}, {U'+', U'='}, {U'{', U'['}, {U'}', U']'},
        {U'|', U'\\'}, {U':', U';'}, {U'"', U'\''}, {U'<', U','}, {U'>', U'.'}, {U'?', U'/'}, {U'~', U'`'},
    };
    for (auto [shifted, plain] : table)
        if (c == shifted) return plain;
    return c;
}

KeyEvent to_key_event(const QKeyEvent& e, KeyKind kind, WindowId window) {
    KeyEvent k;
    k.kind = kind;
    k.window = window;
    k.named = named_key(e.key());
    // Qt's special keys start at 0x01000000, above the Unicode range, so the upper bound keeps
    // them from being read as characters.
    if (k.named.empty() && e.key() > 0x20 && e.key() < 0x110000 && e.key() != Qt::Key_unknown) {
        // Qt reports the key with Shift applied (Key_Exclam for Shift+1).
        char32_t cp = char32_t(e.key());
        if (auto plain = x11_unshifted(e))
            cp = *plain;
        else if (e.modifiers() & Qt::ShiftModifier)
            cp = unshifted_us(cp);
        // Qt reports letter keys in upper case with or without Shift, so lowering gives "a" for
        // both.
        k.character = QString::fromUcs4(&cp, 1).toLower().toStdString();
    }
    k.text = e.text().toStdString();
    k.modifiers = to_modifiers(e.modifiers());
    k.repeat = e.isAutoRepeat();
    return k;
}

}  // namespace kelvra_ui::detail

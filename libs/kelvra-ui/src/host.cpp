/*
 * Keeps a tree of live Qt widgets in step with a tree of Elements that is handed over anew for
 * each change. Host::patch receives the new tree and walks it against the existing Nodes: a
 * matching Node is updated and keeps its widget, the others are built or destroyed. For each Node
 * the order is properties and children first, then effective lengths computed from the children,
 * then size policies and limits, then placement in the layout. Nodes and widgets hold plain
 * pointers into the current Element tree, so that tree must outlive them or be unbound first.
 */
#include "host.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QScrollBar>
#include <cmath>
#include <unordered_map>

#include "kelvra/ui/flow_layout.hpp"
#include "kelvra/ui/inspect.hpp"
#include "widgets.hpp"

namespace kelvra_ui::detail {

// A container that shrinks to its content cannot hold a child that wants to grow, so it grows as
// well: Shrink around Fill gives Fill, while Fixed(200) around Fill stays Fixed(200).
Length enclose(Length declared, Length child) {
    if (declared.kind == Length::Kind::Shrink && child.fills()) return Fill;
    return declared;
}

namespace {

int px(float v) { return int(std::lround(v)); }

Qt::Alignment h_align(Align a) {
    return a == Align::Start ? Qt::AlignLeft : a == Align::Center ? Qt::AlignHCenter : Qt::AlignRight;
}
Qt::Alignment v_align(Align a) {
    return a == Align::Start ? Qt::AlignTop : a == Align::Center ? Qt::AlignVCenter : Qt::AlignBottom;
}

// A size of zero or less means the theme's text size. The result is at least 1 because Qt rejects
// pixel sizes of zero and below, which a small fraction such as 0.3 would round to.
QFont sized_font(const QFont& base, float size, const Ctx& ctx, Font face = Font::Default, bool bold = false) {
    QFont f = base;
    f.setPixelSize(std::max(1, px(size > 0 ? size : ctx.theme.text_size)));
    if (face == Font::Monospace) {
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Noto Sans Mono"), QStringLiteral("monospace")});
        f.setStyleHint(QFont::Monospace);
    }
    f.setBold(bold);
    return f;
}

QMargins margins(const Padding& p) { return QMargins(px(p.left), px(p.top), px(p.right), px(p.bottom)); }

// The cast is unchecked, so call this just for widgets that were given a QHBoxLayout or
// QVBoxLayout. The window passed to Host needs one too, since patch uses this on it.
QBoxLayout* box(QWidget* w) { return static_cast<QBoxLayout*>(w->layout()); }

QBoxLayout* single_layout(QWidget* w) {
    auto* l = new QVBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    return l;
}

// Creates the bare widget and the layout that apply_props and place_children later cast to without
// checking, so the three must agree for each kind. A new kind needs a case here, or the null
// result is dereferenced in build. Kinds that draw themselves get no layout.
QWidget* create_widget(const Element& e, QWidget* parent) {
    QWidget* w = nullptr;
    switch (e.kind()) {
        case Kind::Row: {
            w = new PlainWidget(parent);
            auto* l = new QHBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            break;
        }
        case Kind::Column: {
            w = new PlainWidget(parent);
            auto* l = new QVBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            break;
        }
        case Kind::WrapRow: w = new PlainWidget(parent); new FlowLayout(w); break;
        case Kind::Stack: w = new StackWidget(parent); new StackLayout(w); break;
        case Kind::Container: w = new ContainerWidget(parent); single_layout(w); break;
        case Kind::Text: w = new TextWidget(parent); break;
        case Kind::Button: w = new ButtonWidget(parent); single_layout(w); break;
        case Kind::Tooltip: w = new TooltipWidget(parent); single_layout(w); break;
        case Kind::Slider: w = new SliderWidget(parent); break;
        case Kind::TextInput: w = new InputWidget(parent); break;
        case Kind::Checkbox: w = new CheckWidget(parent); break;
        case Kind::PickList: w = new PickWidget(parent); break;
        case Kind::Meter: w = new MeterWidget(parent); break;
        case Kind::Image: w = new ImageWidget(parent); break;
        case Kind::Canvas: w = new CanvasWidget(parent); break;
        case Kind::Scrollable: w = new ScrollWidget(parent); break;
        case Kind::MouseArea: w = new MouseAreaWidget(parent); single_layout(w); break;
        case Kind::Space: w = new PlainWidget(parent); break;
        case Kind::Opaque: w = new OpaqueWidget(parent); single_layout(w); break;
    }
    return w;
}

// build uses the result without a null check, so each class that create_widget can return has to
// derive from Bound as well as QWidget.
Bound* bound_of(QWidget* w) { return dynamic_cast<Bound*>(w); }

// ---- properties: each kind sets only what differs from the element it mirrored before ----

template <class T>
const T* old_as(const Element* old) {
    return old ? std::get_if<T>(&old->node) : nullptr;
}

void set_text_props(TextWidget* w, const Text& t, const Text* o, const Ctx& ctx) {
    if (!o || o->content != t.content || o->elide != t.elide) w->set_content(QString::fromStdString(t.content), t.elide);
    if (!o || o->size != t.size || o->font != t.font || o->bold != t.bold || o->line_height != t.line_height) {
        const QFont f = sized_font(w->font(), t.size, ctx, t.font, t.bold);
        w->setFont(f);
        const float size = t.size > 0 ? t.size : ctx.theme.text_size;
        // Qt labels have no line height setting, so the missing height becomes margin above and
        // below. With size 16, line height 1.5 and a font 19 high, extra is 24 - 19 = 5, split
        // into 2 above and 3 below so that no pixel is lost to rounding.
        const int extra = std::max(0, px(size * t.line_height) - QFontMetrics(f).height());
        w->setContentsMargins(0, extra / 2, 0, extra - extra / 2);
    }
    if (!o || o->color != t.color) {
        if (t.color) {
            QPalette pal = w->palette();
            pal.setColor(QPalette::WindowText, to_qcolor(*t.color));
            w->setPalette(pal);
        } else {
            // An empty palette drops the widget's own colour, so it inherits from its parent
            // again, for example from a Container with a text colour.
            w->setPalette(QPalette());
        }
    }
    if (!o || o->align_x != t.align_x || o->align_y != t.align_y)
        w->setAlignment(h_align(t.align_x) | v_align(t.align_y));
    // Eliding wins over wrapping: text that is cut to one line must not wrap as well.
    if (!o || o->wrap != t.wrap || o->elide != t.elide) w->setWordWrap(t.wrap && !t.elide);
}

// Brings one widget's own settings up to date; children and sizes are handled elsewhere. On a
// fresh build old is null, so !o makes each guarded setter run once. On an update the old element
// is still read here, which is why patch must keep the previous tree alive until the walk is over.
void apply_props(Node& n, const Element* old, const Element& e, Ctx& ctx) {
    QWidget* w = n.widget;
    switch (e.kind()) {
        case Kind::Row: {
            auto& r = *e.as<Row>();
            auto* o = old_as<Row>(old);
            if (!o || o->spacing != r.spacing) box(w)->setSpacing(px(r.spacing));
            if (!o || o->padding != r.padding) box(w)->setContentsMargins(margins(r.padding));
            break;
        }
        case Kind::Column: {
            auto& c = *e.as<Column>();
            auto* o = old_as<Column>(old);
            if (!o || o->spacing != c.spacing) box(w)->setSpacing(px(c.spacing));
            if (!o || o->padding != c.padding) box(w)->setContentsMargins(margins(c.padding));
            break;
        }
        case Kind::WrapRow: {
            auto& r = *e.as<WrapRow>();
            auto* l = static_cast<FlowLayout*>(w->layout());
            // Called without comparing to the old element, because both setters return early when
            // nothing changed and so cause no needless relayout.
            l->set_spacing(px(r.spacing), px(r.line_spacing));
            l->set_right_to_left(r.right_to_left);
            auto* o = old_as<WrapRow>(old);
            if (!o || o->padding != r.padding) l->setContentsMargins(margins(r.padding));
            break;
        }
        case Kind::Stack: break;
        case Kind::Container: {
            auto& c = *e.as<Container>();
            auto* o = old_as<Container>(old);
            auto* cw = static_cast<ContainerWidget*>(w);
            if (!o || o->padding != c.padding) box(w)->setContentsMargins(margins(c.padding));
            if (!o || o->style != c.style) {
                cw->style = c.style;
                if (!o || o->style.text_color != c.style.text_color) {
                    // Qt passes palette roles down to child widgets, so setting these three
                    // colours the labels, inputs and buttons inside unless they set their own.
                    if (c.style.text_color) {
                        QPalette pal = cw->palette();
                        const QColor tc = to_qcolor(*c.style.text_color);
                        pal.setColor(QPalette::WindowText, tc);
                        pal.setColor(QPalette::Text, tc);
                        pal.setColor(QPalette::ButtonText, tc);
                        cw->setPalette(pal);
                    } else {
                        cw->setPalette(QPalette());
                    }
                }
                cw->update();
            }
            break;
        }
        case Kind::Text: set_text_props(static_cast<TextWidget*>(w), *e.as<Text>(), old_as<Text>(old), ctx); break;
        case Kind::Button: {
            auto& b = *e.as<Button>();
            auto* o = old_as<Button>(old);
            auto* bw = static_cast<ButtonWidget*>(w);
            if (!o || o->padding != b.padding) box(w)->setContentsMargins(margins(b.padding));
            // A button without a handler is shown disabled. Gaining or losing the handler also
            // counts as a change of look below, so restyle runs even when the style fields are
            // equal.
            const bool enabled = b.on_press.has_value();
            if (bw->isEnabled() != enabled) bw->setEnabled(enabled);
            if (!o || o->style != b.style || o->color != b.color || o->fixed_look != b.fixed_look ||
                o->on_press.has_value() != enabled)
                bw->restyle();
            break;
        }
        case Kind::Tooltip: {
            auto& t = *e.as<Tooltip>();
            auto* o = old_as<Tooltip>(old);
            if (!o || o->tip != t.tip || o->position != t.position || o->text_size != t.text_size ||
                o->padding != t.padding || o->style != t.style)
                static_cast<TooltipWidget*>(w)->refresh();
            break;
        }
        case Kind::Slider: {
            auto* s = static_cast<SliderWidget*>(w);
            s->set_props(*e.as<Slider>());
            s->setEnabled(bool(e.as<Slider>()->on_change));
            break;
        }
        case Kind::TextInput: {
            auto& t = *e.as<TextInput>();
            auto* o = old_as<TextInput>(old);
            auto* in = static_cast<InputWidget*>(w);
            in->set_value(t.value);
            if (!o || o->placeholder != t.placeholder) in->setPlaceholderText(QString::fromStdString(t.placeholder));
            if (!o || o->secure != t.secure) in->setEchoMode(t.secure ? QLineEdit::Password : QLineEdit::Normal);
            if (!o || o->size != t.size) in->setFont(sized_font(in->font(), t.size, ctx));
            if (!o || o->padding != t.padding)
                in->setTextMargins(px(t.padding.left), px(t.padding.top), px(t.padding.right), px(t.padding.bottom));
            if (!o || o->id != t.id) in->setProperty("kelvra_id", QString::fromStdString(t.id));
            // Without an input handler the field is read-only rather than disabled, so its text
            // can still be selected and copied.
            const bool ro = !t.on_input;
            if (in->isReadOnly() != ro) in->setReadOnly(ro);
            break;
        }
        case Kind::Checkbox: {
            auto& c = *e.as<Checkbox>();
            auto* o = old_as<Checkbox>(old);
            auto* cb = static_cast<CheckWidget*>(w);
            // Setting the state from the element must not look like a click: setChecked would
            // otherwise emit toggled, and a connected handler would report the program's own
            // change back as user input.
            const QSignalBlocker block(cb);
            if (!o || o->label != c.label) cb->setText(QString::fromStdString(c.label));
            if (cb->isChecked() != c.checked) cb->setChecked(c.checked);
            if (!o || o->size != c.size) cb->setFont(sized_font(cb->font(), c.size, ctx));
            cb->setEnabled(bool(c.on_toggle));
            break;
        }
        case Kind::PickList: {
            auto& p = *e.as<PickList>();
            auto* o = old_as<PickList>(old);
            auto* cb = static_cast<PickWidget*>(w);
            const QSignalBlocker block(cb);
            if (!o || o->options != p.options) {
                // Refilling closes an open popup, so only a changed list is refilled.
                cb->clear();
                for (auto& opt : p.options) cb->addItem(QString::fromStdString(opt));
            }
            if (!o || o->placeholder != p.placeholder || o->selection_text != p.selection_text)
                cb->set_unlisted(QString::fromStdString(p.selection_text), QString::fromStdString(p.placeholder));
            // An index past the end counts as no selection: with three options, a selected value
            // of 3 gives -1. This must come after the refill, since clear and addItem change the
            // current index themselves. The blocker above keeps those changes from emitting
            // signals.
            const int idx = p.selected && *p.selected < p.options.size() ? int(*p.selected) : -1;
            if (cb->currentIndex() != idx) cb->setCurrentIndex(idx);
            if (!o || o->text_size != p.text_size) cb->setFont(sized_font(cb->font(), p.text_size, ctx));
            cb->setEnabled(bool(p.on_select));
            break;
        }
        case Kind::Meter: {
            auto& m = *e.as<Meter>();
            auto* o = old_as<Meter>(old);
            if (!o || o->value != m.value || o->min != m.min || o->max != m.max || o->color != m.color ||
                o->vertical != m.vertical || o->track_color != m.track_color || o->radius != m.radius)
                w->update();
            break;
        }
        case Kind::Image: {
            auto& i = *e.as<Image>();
            auto* o = old_as<Image>(old);
            if (!o || !(o->handle == i.handle) || o->fit != i.fit || o->radius != i.radius) {
                // The size hint is announced as changed just when the picture's dimensions differ;
                // a new picture of the same size needs a repaint but no new layout of the window.
                if (!o || o->handle.width() != i.handle.width() || o->handle.height() != i.handle.height())
                    w->updateGeometry();
                w->update();
            }
            break;
        }
        case Kind::Canvas: {
            auto* cw = static_cast<CanvasWidget*>(w);
            // State is created once, when the widget is new. Later updates leave it alone, so it
            // survives rebuilds for as long as the Node is matched.
            if (!old && e.as<Canvas>()->init) cw->state = e.as<Canvas>()->init();
            // Drawing functions are new on every rebuild and may read new data.
            cw->update();
            break;
        }
        case Kind::Scrollable: {
            auto& s = *e.as<Scrollable>();
            auto* o = old_as<Scrollable>(old);
            auto* sw = static_cast<ScrollWidget*>(w);
            if (!o || o->direction != s.direction) {
                // Tested by exclusion, so a direction that is neither Horizontal nor Vertical
                // turns on both bars.
                const bool v = s.direction != ScrollDirection::Horizontal;
                const bool h = s.direction != ScrollDirection::Vertical;
                sw->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
                sw->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
            }
            sw->set_follow_end(s.follow_end, s.direction != ScrollDirection::Horizontal);
            if (!o || o->scrollbar_width != s.scrollbar_width) {
                sw->verticalScrollBar()->setFixedWidth(std::max(1, px(s.scrollbar_width)));
                sw->horizontalScrollBar()->setFixedHeight(std::max(1, px(s.scrollbar_width)));
            }
            break;
        }
        case Kind::MouseArea: {
            auto& m = *e.as<MouseArea>();
            auto* o = old_as<MouseArea>(old);
            // Without tracking, Qt sends move events just while a button is held. It is switched
            // on only when someone listens, which avoids a stream of unused events.
            if (w->hasMouseTracking() != bool(m.on_move)) w->setMouseTracking(bool(m.on_move));
            if (!o || o->cursor != m.cursor) {
                if (m.cursor == Cursor::Default)
                    w->unsetCursor();
                else
                    w->setCursor(to_qt_cursor(m.cursor));
            }
            break;
        }
        case Kind::Space:
        case Kind::Opaque: break;
    }
}

// ---- lengths ----

Length declared_w(const Element& e) {
    return std::visit(
        [](const auto& k) -> Length {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Slider> || std::is_same_v<T, Meter>) {
                const float across = std::is_same_v<T, Slider> ? 16.f : 6.f;
                return k.width ? *k.width : (k.vertical ? Fixed(across) : Fill);
            } else if constexpr (requires { k.width; }) {
                return k.width;
            } else {
                return Shrink;
            }
        },
        e.node);
}

Length declared_h(const Element& e) {
    return std::visit(
        [](const auto& k) -> Length {
            using T = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<T, Slider> || std::is_same_v<T, Meter>) {
                const float across = std::is_same_v<T, Slider> ? 16.f : 6.f;
                return k.height ? *k.height : (k.vertical ? Fill : Fixed(across));
            } else if constexpr (requires { k.height; }) {
                return k.height;
            } else {
                return Shrink;
            }
        },
        e.node);
}

// Works out the lengths the layout will really use, from the bottom up: the children's eff_w and
// eff_h must already be computed. A Fill deep inside thus travels outwards through Shrink parents:
// a Fill slider in a Shrink column in a Shrink row makes both the column and the row Fill in
// width. A parent with a Fixed length stops it.
void compute_eff(Node& n) {
    const Element& e = *n.el;
    Length w = declared_w(e), h = declared_h(e);
    switch (n.kind) {
        case Kind::Tooltip:
        case Kind::MouseArea:
        case Kind::Opaque:
            // Wrappers take their content's size.
            w = n.children.empty() ? Shrink : n.children[0]->eff_w;
            h = n.children.empty() ? Shrink : n.children[0]->eff_h;
            break;
        // The number of lines depends on the width, so any declared height is ignored and the
        // layout's heightForWidth decides.
        case Kind::WrapRow: h = Shrink; break;
        case Kind::Row:
        case Kind::Column:
        case Kind::Stack:
        case Kind::Container:
        case Kind::Button:
        case Kind::Scrollable:
            for (auto& c : n.children) {
                w = enclose(w, c->eff_w);
                h = enclose(h, c->eff_h);
            }
            break;
        default: break;
    }
    n.eff_w = w;
    n.eff_h = h;
}

// Maximum means the size hint is the upper limit, so a Shrink widget is not stretched when space
// is left over. Expanding claims that space, and Fixed keeps to the exact pixels set in
// apply_lengths.
QSizePolicy::Policy policy(Length l) {
    switch (l.kind) {
        case Length::Kind::Fixed: return QSizePolicy::Fixed;
        case Length::Kind::Fill:
        case Length::Kind::FillPortion: return QSizePolicy::Expanding;
        case Length::Kind::Shrink: return QSizePolicy::Maximum;
    }
    return QSizePolicy::Preferred;
}

// Turns the effective lengths into Qt size policies and limits. The lengths applied last are
// remembered in the Node, and equal ones return at once, because touching a size policy makes Qt
// lay out the parent again.
void apply_lengths(Node& n) {
    if (n.applied_w == n.eff_w && n.applied_h == n.eff_h) return;
    QWidget* w = n.widget;
    QSizePolicy sp(policy(n.eff_w), policy(n.eff_h));
    // A wrapping row is as tall as its lines at the width it gets, not as its one-line hint.
    if (n.kind == Kind::WrapRow && n.eff_h.kind == Length::Kind::Shrink) sp.setVerticalPolicy(QSizePolicy::Preferred);
    // A size policy can store stretch factors from 0 to 255, so a portion of 300 becomes 255 and
    // one of 0.5, cut to 0, becomes 1. Without the lower bound a filling widget could end up with
    // no share.
    sp.setHorizontalStretch(n.eff_w.fills() ? std::clamp(int(n.eff_w.value), 1, 255) : 0);
    sp.setVerticalStretch(n.eff_h.fills() ? std::clamp(int(n.eff_h.value), 1, 255) : 0);
    if (n.kind == Kind::Text && n.el->as<Text>()->wrap) sp.setHeightForWidth(true);
    w->setSizePolicy(sp);
    if (n.eff_w.kind == Length::Kind::Fixed) {
        w->setFixedWidth(std::max(0, px(n.eff_w.value)));
    } else {
        // setFixedWidth sets both the minimum and the maximum, so both must be lifted when a
        // length stops being Fixed, or the widget would stay stuck at its former width.
        w->setMinimumWidth(0);
        w->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    if (n.eff_h.kind == Length::Kind::Fixed) {
        w->setFixedHeight(std::max(0, px(n.eff_h.value)));
    } else {
        w->setMinimumHeight(0);
        w->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    n.applied_w = n.eff_w;
    n.applied_h = n.eff_h;
}

// Applies a Container's maximum size and has to follow apply_lengths, which resets the maximum. A
// Fixed length takes precedence over the limit. When a limit of 300 is dropped, the new value is
// infinite but the old one is finite, so the branch still runs and sets QWIDGETSIZE_MAX.
void apply_max(Node& n, const Element* old) {
    if (n.kind != Kind::Container) return;
    auto& c = *n.el->as<Container>();
    auto* o = old_as<Container>(old);
    auto limit = [](float v) { return std::isfinite(v) ? std::max(0, px(v)) : QWIDGETSIZE_MAX; };
    // Checked against the widget, not the old element: apply_lengths lifts the limits whenever a length
    // changes (a child that starts or stops filling), and a dropped limit must be lifted too.
    if (n.eff_w.kind != Length::Kind::Fixed && (std::isfinite(c.max_width) || (o && std::isfinite(o->max_width))))
        if (const int m = limit(c.max_width); n.widget->maximumWidth() != m) n.widget->setMaximumWidth(m);
    if (n.eff_h.kind != Length::Kind::Fixed && (std::isfinite(c.max_height) || (o && std::isfinite(o->max_height))))
        if (const int m = limit(c.max_height); n.widget->maximumHeight() != m) n.widget->setMaximumHeight(m);
}

// How a child sits in its parent's cross axis (and, for single-child wrappers, in both).
int child_align(const Node& parent, const Node& child) {
    switch (parent.kind) {
        case Kind::Row: {
            // Zero means no alignment, and a Qt layout then stretches the widget over its whole
            // cell, which is what filling needs. Any alignment flag would hold the widget at its
            // size hint in that direction.
            if (child.eff_h.fills()) return 0;
            return int(v_align(parent.el->as<Row>()->align_y));
        }
        case Kind::Column: {
            if (child.eff_w.fills()) return 0;
            return int(h_align(parent.el->as<Column>()->align_x));
        }
        case Kind::Container: {
            auto& c = *parent.el->as<Container>();
            int a = 0;
            if (!child.eff_w.fills()) a |= int(h_align(c.align_x));
            if (!child.eff_h.fills()) a |= int(v_align(c.align_y));
            return a;
        }
        default: {
            int a = 0;
            if (!child.eff_w.fills()) a |= int(Qt::AlignLeft);
            if (!child.eff_h.fills()) a |= int(Qt::AlignTop);
            return a;
        }
    }
}

// Stretch matters along the parent's main axis: width in a Row, height in a Column. Portions 1 and
// 2 side by side share the free space one to two; children that do not fill get 0.
int child_stretch(const Node& parent, const Node& child) {
    if (parent.kind == Kind::Row) return child.eff_w.fills() ? std::max(1, int(child.eff_w.value)) : 0;
    if (parent.kind == Kind::Column) return child.eff_h.fills() ? std::max(1, int(child.eff_h.value)) : 0;
    return 0;
}

// Deletes the layout's items, including the trailing spacer, but not the widgets they refer to.
// Those still belong to their parent widget and can be added again at once.
void clear_layout(QLayout* l) {
    while (QLayoutItem* item = l->takeAt(0)) delete item;
}

// Cuts the widgets of a whole subtree off from their elements. Needed wherever widgets may outlive
// the Element tree, since el would otherwise point to freed memory; code in the widgets has to
// expect a null el afterwards.
void unbind(Node& n) {
    if (n.bound) n.bound->el = nullptr;
    for (auto& c : n.children) unbind(*c);
}

}  // namespace

// ---- Host ----

Host::Host(QWidget* window, Ctx* ctx) : window_(window), ctx_(ctx) {}

// The widgets belong to the window and may live on after the Host, while the element tree it holds
// does not.
Host::~Host() {
    if (root_) unbind(*root_);
}

// Creates the widgets for an element and everything below it. The binding is set before
// apply_props, because calls made there, such as restyle or refresh, act on the widget with just
// the binding to go by. Children are built before compute_eff, which reads their lengths, and
// place_children comes last because alignment and stretch depend on those lengths.
std::unique_ptr<Node> Host::build(const Element& e, QWidget* parent) {
    auto n = std::make_unique<Node>();
    n->kind = e.kind();
    n->key = e.key;
    n->el = &e;
    n->widget = create_widget(e, parent);
    n->bound = bound_of(n->widget);
    n->bound->el = &e;
    n->bound->ctx = ctx_;
    if (!e.key.empty()) n->widget->setObjectName(QString::fromStdString(e.key));
    for (const Element* c : children_of(e)) n->children.push_back(build(*c, n->widget));
    apply_props(*n, nullptr, e, *ctx_);
    compute_eff(*n);
    apply_lengths(*n);
    apply_max(*n, nullptr);
    place_children(*n);
    n->widget->show();
    return n;
}

// Moves an existing Node to a new element of the same kind; the caller has checked the kind, and
// the casts in apply_props rely on it. The old pointer is kept aside before n.el is replaced, as
// apply_props and apply_max compare against it. The remaining steps run in the same order as in
// build.
void Host::update(Node& n, const Element& e) {
    const Element* old = n.el;
    n.el = &e;
    n.bound->el = &e;
    if (n.key != e.key) {
        n.key = e.key;
        n.widget->setObjectName(QString::fromStdString(e.key));
    }
    apply_props(n, old, e, *ctx_);
    reconcile_children(n, e);
    compute_eff(n);
    apply_lengths(n);
    apply_max(n, old);
    place_children(n);
}

// Matches the new children with the old Nodes so that widgets keep their state, such as focus or
// scroll position. Keyed children are found by key wherever they moved; unkeyed ones match by
// position and kind. With old keys A, B, C and new keys C, A, the widgets of C and A are reused in
// the new order and B is destroyed. Inserting an unkeyed child at the front, by contrast, shifts
// all unkeyed matches after it by one place.
void Host::reconcile_children(Node& n, const Element& e) {
    const std::vector<const Element*> kids = children_of(e);
    std::vector<std::unique_ptr<Node>> old = std::move(n.children);
    n.children.clear();
    n.children.reserve(kids.size());
    std::unordered_multimap<std::string_view, size_t> by_key;
    bool keyed = false;
    for (const Element* k : kids)
        if (!k->key.empty()) keyed = true;
    if (keyed)
        for (size_t j = 0; j < old.size(); ++j)
            if (!old[j]->key.empty()) by_key.emplace(old[j]->key, j);
    for (size_t i = 0; i < kids.size(); ++i) {
        const Element& ne = *kids[i];
        size_t match = SIZE_MAX;
        if (!ne.key.empty()) {
            // A key may occur more than once among the siblings. A Node that was already taken is
            // null in old, so each old Node is used at most once, and a second child with the same
            // key takes another Node or is built new.
            auto [a, b] = by_key.equal_range(ne.key);
            for (auto it = a; it != b; ++it)
                if (old[it->second] && old[it->second]->kind == ne.kind()) {
                    match = it->second;
                    break;
                }
        } else if (i < old.size() && old[i] && old[i]->key.empty() && old[i]->kind == ne.kind()) {
            match = i;
        }
        if (match != SIZE_MAX) {
            // Updated before it is moved, while old still owns the Node; the move then leaves the
            // null that marks this slot as used.
            update(*old[match], ne);
            n.children.push_back(std::move(old[match]));
        } else {
            n.children.push_back(build(ne, n.widget));
        }
    }
    for (auto& o : old)
        if (o) destroy(std::move(o));
}

// Makes the widget's layout hold the children's widgets in order. It first compares the layout
// with the Node list and rebuilds it when they differ, so an ordinary update does not disturb the
// layout. Removed children are already out of it by now, since destroy takes them out.
void Host::place_children(Node& n) {
    QWidget* w = n.widget;
    switch (n.kind) {
        case Kind::Row:
        case Kind::Column: {
            auto* l = box(w);
            bool fills = false;
            for (auto& c : n.children)
                fills = fills || (n.kind == Kind::Row ? c->eff_w.fills() : c->eff_h.fills());
            const bool trailing = !fills;
            // Three children that do not fill need four items, the last being the spacer. If one
            // of them starts to fill, the spacer has to go, so the count no longer fits and the
            // layout is rebuilt. Dropping the last of the three leaves two widgets and the spacer,
            // which still counts as the same.
            bool same = l->count() == int(n.children.size()) + (trailing ? 1 : 0) && n.has_trailing_stretch == trailing;
            for (size_t i = 0; same && i < n.children.size(); ++i)
                same = l->itemAt(int(i))->widget() == n.children[i]->widget;
            if (!same) {
                clear_layout(l);
                for (auto& c : n.children) {
                    c->placed_stretch = child_stretch(n, *c);
                    c->placed_align = child_align(n, *c);
                    l->addWidget(c->widget, c->placed_stretch, Qt::Alignment(c->placed_align));
                }
                // Children that do not fill sit at the start, as their own size.
                if (trailing) l->addStretch(1);
                n.has_trailing_stretch = trailing;
                return;
            }
            // Same widgets in the same order: just the changed stretch and alignment are passed
            // on. placed_stretch and placed_align hold what the layout was last told, so they must
            // be written together with it.
            for (size_t i = 0; i < n.children.size(); ++i) {
                auto& c = *n.children[i];
                const int s = child_stretch(n, c), a = child_align(n, c);
                if (s != c.placed_stretch) {
                    l->setStretch(int(i), s);
                    c.placed_stretch = s;
                }
                if (a != c.placed_align) {
                    l->setAlignment(c.widget, Qt::Alignment(a));
                    c.placed_align = a;
                }
            }
            return;
        }
        case Kind::WrapRow: {
            auto* l = static_cast<FlowLayout*>(w->layout());
            bool same = l->count() == int(n.children.size());
            for (size_t i = 0; same && i < n.children.size(); ++i)
                same = l->itemAt(int(i))->widget() == n.children[i]->widget;
            if (!same) {
                clear_layout(l);
                for (auto& c : n.children) l->addWidget(c->widget);
            }
            return;
        }
        case Kind::Stack: {
            auto* l = w->layout();
            bool same = l->count() == int(n.children.size());
            for (size_t i = 0; same && i < n.children.size(); ++i)
                same = l->itemAt(int(i))->widget() == n.children[i]->widget;
            if (!same) {
                clear_layout(l);
                for (auto& c : n.children) {
                    l->addWidget(c->widget);
                    // Raised one after another, so the last child ends up on top. Reused widgets
                    // may have been created in another order, and without this the stacking would
                    // follow their age instead of the list.
                    c->widget->raise();
                }
            }
            return;
        }
        case Kind::Scrollable: {
            auto* sw = static_cast<ScrollWidget*>(w);
            QWidget* content = n.children.empty() ? nullptr : n.children[0]->widget;
            if (sw->widget() != content) {
                // setWidget deletes the widget it replaces, while here a widget's end is up to
                // destroy. Taking the old one out first hands it back without deleting it; the
                // call does nothing harmful when there is none.
                sw->takeWidget();
                if (content) {
                    sw->setWidget(content);
                    // setWidget paints the content with the window colour; the scroller stays see-through.
                    content->setAutoFillBackground(false);
                    content->show();
                }
            }
            return;
        }
        case Kind::Container:
        case Kind::Button:
        case Kind::Tooltip:
        case Kind::MouseArea:
        case Kind::Opaque: {
            auto* l = box(w);
            if (n.children.empty()) return;
            auto& c = *n.children[0];
            // These kinds show a single child, so just the first one is placed, and its alignment
            // covers both axes.
            const int a = child_align(n, c);
            if (l->count() != 1 || l->itemAt(0)->widget() != c.widget) {
                clear_layout(l);
                l->addWidget(c.widget, 0, Qt::Alignment(a));
                c.placed_align = a;
            } else if (a != c.placed_align) {
                l->setAlignment(c.widget, Qt::Alignment(a));
                c.placed_align = a;
            }
            return;
        }
        default: return;
    }
}

// Detaches a Node's widget and schedules its deletion; child widgets go with it. Unbinding comes
// first because the widget lives on until control returns to the event loop, by which time the
// element tree it pointed into may be gone. Hiding it keeps it off the screen in the meantime.
void Host::destroy(std::unique_ptr<Node> n) {
    unbind(*n);
    QWidget* w = n->widget;
    if (QWidget* p = w->parentWidget()) {
        // Scrolled content is a child of the area's viewport, so the scroll area is its
        // grandparent. The area has to let go of the widget itself, since it is not held by a
        // layout.
        if (auto* sa = dynamic_cast<QScrollArea*>(p->parentWidget() ? p->parentWidget() : p);
            sa && sa->widget() == w)
            sa->takeWidget();
        if (p->layout()) p->layout()->removeWidget(w);
    }
    w->hide();
    // Later, not now: the widget may be the one whose signal started this rebuild.
    w->deleteLater();
}

// Makes the window show a new element tree, in one of four ways: update the root in place, slide
// the old root under a new Stack, lift the bottom layer out of a closing Stack, or replace
// everything. The two Stack cases exist because a changed root kind would otherwise rebuild the
// whole window and lose scroll positions, text cursors and canvas state whenever an overlay opens
// or closes.
void Host::patch(Element root) {
    // Held on the heap so that element addresses stay the same when the pointer is later moved
    // into tree_; the Nodes point straight into this tree.
    auto tree = std::make_shared<const Element>(std::move(root));
    // Remembered before anything moves. The pointer can still be used at the end even if this
    // widget's Node is dropped on the way, because destroy defers deletion; such a widget is
    // hidden by then and fails the visibility test.
    QWidget* focused = QApplication::focusWidget();
    const Element& e = *tree;
    auto* wl = box(window_);
    if (root_ && root_->kind == e.kind() && root_->key == e.key) {
        update(*root_, e);
    } else if (root_ && e.kind() == Kind::Stack && !e.as<Stack>()->children.empty() &&
               e.as<Stack>()->children[0].kind() == root_->kind && e.as<Stack>()->children[0].key == root_->key) {
        // An overlay opened over the window: the old content becomes the bottom layer and keeps its widgets.
        auto base = std::move(root_);
        wl->removeWidget(base->widget);
        auto n = std::make_unique<Node>();
        n->kind = Kind::Stack;
        n->key = e.key;
        n->el = &e;
        n->widget = create_widget(e, window_);
        n->bound = bound_of(n->widget);
        n->bound->el = &e;
        n->bound->ctx = ctx_;
        base->widget->setParent(n->widget);
        const auto kids = children_of(e);
        // The old root is matched to the first layer by the test above, so it is updated rather
        // than built; the layers from index 1 on are new.
        update(*base, *kids[0]);
        n->children.push_back(std::move(base));
        for (size_t i = 1; i < kids.size(); ++i) n->children.push_back(build(*kids[i], n->widget));
        compute_eff(*n);
        apply_lengths(*n);
        place_children(*n);
        // setParent hides a widget, even when its new parent is visible, so the moved layer has to
        // be shown again.
        n->children[0]->widget->show();
        n->widget->show();
        root_ = std::move(n);
    } else if (root_ && root_->kind == Kind::Stack && !root_->children.empty() &&
               root_->children[0]->kind == e.kind() && root_->children[0]->key == e.key) {
        // The overlay closed: its bottom layer becomes the window content again.
        auto old = std::move(root_);
        // The bottom layer is taken out of the Stack's Node and given to the window before the
        // Stack is destroyed. Left in place, it would be unbound with the other layers and its
        // widget deleted together with the Stack's.
        auto base = std::move(old->children[0]);
        old->children.erase(old->children.begin());
        old->widget->layout()->removeWidget(base->widget);
        base->widget->setParent(window_);
        update(*base, e);
        base->widget->show();
        destroy(std::move(old));
        root_ = std::move(base);
    } else {
        auto old = std::move(root_);
        // An unmatched root is built in full before the former one is destroyed. On the first call
        // there is no former root, and this branch just builds.
        root_ = build(e, window_);
        if (old) destroy(std::move(old));
    }
    // After a plain update the window's layout already holds this root and is left alone; after
    // the other paths it is emptied and filled again.
    if (wl->count() != 1 || wl->itemAt(0)->widget() != root_->widget) {
        clear_layout(wl);
        wl->addWidget(root_->widget);
    }
    int a = 0;
    if (!root_->eff_w.fills()) a |= Qt::AlignLeft;
    if (!root_->eff_h.fills()) a |= Qt::AlignTop;
    wl->setAlignment(root_->widget, Qt::Alignment(a));
    // Moving a subtree to a new parent drops its focus; give it back.
    if (focused && QApplication::focusWidget() != focused && window_->isAncestorOf(focused) && focused->isVisible())
        focused->setFocus(Qt::OtherFocusReason);
    // Comes last on purpose: this may free the previous tree, which update and apply_max read for
    // comparison. By now the live Nodes point into the new tree and the dropped ones are unbound.
    tree_ = std::move(tree);
}

namespace {
// Searches depth first, testing a Node before its children, so with duplicate keys the outermost
// or earliest match is returned.
const Node* find_node(const Node* n, const std::function<bool(const Node&)>& pred) {
    if (!n) return nullptr;
    if (pred(*n)) return n;
    for (auto& c : n->children)
        if (auto* f = find_node(c.get(), pred)) return f;
    return nullptr;
}
}  // namespace

QWidget* Host::find_key(std::string_view key) const {
    auto* n = find_node(root_.get(), [&](const Node& x) { return x.key == key; });
    return n ? n->widget : nullptr;
}

// Looks just at TextInput elements; an equal id on another kind is not found. The widget returned
// can be destroyed by a later patch, so look it up again instead of storing it.
QWidget* Host::find_id(std::string_view id) const {
    auto* n = find_node(root_.get(), [&](const Node& x) {
        auto* t = x.el ? x.el->as<TextInput>() : nullptr;
        return t && t->id == id;
    });
    return n ? n->widget : nullptr;
}

}  // namespace kelvra_ui::detail

/*
 * Qt widgets that draw a described interface and turn user input into messages. Handlers fetch the
 * current description with props<T>(), do nothing much when it is null, and report through
 * ctx->send(). State that must outlive one description, such as a hover flag, a held key or a
 * scroll position, stays in the widget itself. Programmatic updates block signals or check
 * ctx->patching, so that they are not mistaken for user input. Stacked layers add a second path
 * for pointer events: what the top layer leaves unhandled is offered to the layers below it.
 */
#include "widgets.hpp"

#include <QCoreApplication>
#include <QCursor>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStylePainter>
#include <QWheelEvent>
#include <cmath>

namespace kelvra_ui::detail {

QColor to_qcolor(const Color& c) { return QColor::fromRgbF(c.r, c.g, c.b, c.a); }

Qt::CursorShape to_qt_cursor(Cursor c) {
    switch (c) {
        case Cursor::Default: return Qt::ArrowCursor;
        case Cursor::Pointer: return Qt::PointingHandCursor;
        case Cursor::Grab: return Qt::OpenHandCursor;
        case Cursor::Grabbing: return Qt::ClosedHandCursor;
        case Cursor::Crosshair: return Qt::CrossCursor;
        case Cursor::Move: return Qt::SizeAllCursor;
        case Cursor::Text: return Qt::IBeamCursor;
        case Cursor::NotAllowed: return Qt::ForbiddenCursor;
        case Cursor::ResizeHorizontal: return Qt::SizeHorCursor;
        case Cursor::ResizeVertical: return Qt::SizeVerCursor;
        case Cursor::ResizeDiagonalDown: return Qt::SizeFDiagCursor;
        case Cursor::ResizeDiagonalUp: return Qt::SizeBDiagCursor;
    }
    // Reached only by a value outside the enumerators above; the switch has no default case.
    return Qt::ArrowCursor;
}

Modifiers to_modifiers(Qt::KeyboardModifiers m) {
    return {bool(m & Qt::ShiftModifier), bool(m & Qt::ControlModifier), bool(m & Qt::AltModifier),
            bool(m & Qt::MetaModifier)};
}

// ---- Container ----

void ContainerWidget::paintEvent(QPaintEvent*) {
    if (!style.background && style.border_width <= 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const float bw = style.border_width;
    // A pen is centred on the outline it follows, so the rectangle shrinks by half the border on
    // each side. With a border of 2 it moves in by 1, and the outer edge of the line meets the
    // widget's edge instead of being cut off.
    QRectF r = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
    p.setBrush(style.background ? QBrush(to_qcolor(*style.background)) : Qt::NoBrush);
    if (bw > 0)
        p.setPen(QPen(to_qcolor(style.border_color), bw));
    else
        p.setPen(Qt::NoPen);
    p.drawRoundedRect(r, style.radius, style.radius);
}

// ---- Text ----

TextWidget::TextWidget(QWidget* parent) : QLabel(parent) {
    // Texts from users and translations are shown as they are, never as markup.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
}

// Keeps the whole text in full_, because the label's own text() may hold a shortened form.
// Comparing with full_ is what makes a repeated call with the same content cost nothing, even
// while the label shows an ellipsis.
void TextWidget::set_content(const QString& text, bool elide) {
    if (text == full_ && elide == elide_) return;
    full_ = text;
    elide_ = elide;
    // Eliding works on one line. Wrapping is switched off here, but passing false for elide does
    // not switch it back on.
    if (elide_) setWordWrap(false);
    fit();
    updateGeometry();
}

void TextWidget::fit() {
    const QString shown = elide_ ? fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width()) : full_;
    // setText() asks for a new layout, and fit() itself runs from resizeEvent(), so an unchanged
    // text must not be set again.
    if (text() != shown) setText(shown);
}

void TextWidget::resizeEvent(QResizeEvent* e) {
    QLabel::resizeEvent(e);
    if (elide_) fit();
}

void TextWidget::changeEvent(QEvent* e) {
    QLabel::changeEvent(e);
    // Both events change how much of the text fits without a resize: a new font alters the glyph
    // widths, new margins alter the width left for them.
    if (elide_ && (e->type() == QEvent::FontChange || e->type() == QEvent::ContentsRectChange)) fit();
}

// An eliding text asks for its whole width but can be given as little as the ellipsis.
QSize TextWidget::sizeHint() const {
    QSize s = QLabel::sizeHint();
    if (elide_) {
        const QMargins m = contentsMargins();
        // Measures full_, not the shown text. Measuring the shortened text would make a label that
        // was once cut ask for its cut width, and it would not grow back when room appears.
        s.setWidth(fontMetrics().horizontalAdvance(full_) + m.left() + m.right() + 1);
    }
    return s;
}

QSize TextWidget::minimumSizeHint() const {
    QSize s = QLabel::minimumSizeHint();
    if (elide_) {
        const QMargins m = contentsMargins();
        s.setWidth(fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right());
    }
    return s;
}

// ---- Button ----

ButtonWidget::ButtonWidget(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint the button when the pointer enters or leaves, which paintEvent() relies on
    // because it reads underMouse() at paint time.
    setAttribute(Qt::WA_Hover);
    QObject::connect(this, &QAbstractButton::clicked, [this] {
        if (auto* b = props<Button>()) ctx->send(b->on_press);
    });
}

namespace {
struct ButtonColours {
    QColor background, text;
};

// Chooses colours in order of precedence: a fixed look ends the search at once, then the button's
// own colour, then the shades of its style. The Text style leaves s null and so falls to the last
// branch. Of the two results only the background depends on hover and down; restyle() relies on
// that.
ButtonColours button_colours(const Button& b, const Ctx& ctx, bool hover, bool down, bool enabled) {
    const auto& x = ctx.ext;
    if (b.fixed_look) {
        // The same in every state: no hover shade, no dimming when disabled.
        const ContainerStyle& f = *b.fixed_look;
        return {f.background ? to_qcolor(*f.background) : QColor(0, 0, 0, 0),
                to_qcolor(f.text_color ? *f.text_color : x.background.base.text)};
    }
    const Shades* s = nullptr;
    switch (b.style) {
        case ButtonStyle::Primary: s = &x.primary; break;
        case ButtonStyle::Secondary: s = &x.secondary; break;
        case ButtonStyle::Danger: s = &x.danger; break;
        case ButtonStyle::Success: s = &x.success; break;
        case ButtonStyle::Warning: s = &x.warning; break;
        case ButtonStyle::Text: break;
    }
    ButtonColours c;
    if (b.color) {
        Color base = *b.color;
        c.background = to_qcolor(hover || down ? mix(base, x.background.base.text, 0.12f) : base);
        // Judged from the unmixed colour, so the text does not flip between light and dark when
        // hovering shifts the background across the threshold.
        c.text = to_qcolor(relative_luminance(base) > 0.4f ? x.background.base.color : x.background.base.text);
    } else if (s) {
        // down is tested before hover because a pressed button normally has the pointer over it
        // too; pressing therefore drops the hover shade and shows the base colour again.
        c.background = to_qcolor(down ? s->base.color : hover ? s->strong.color : s->base.color);
        c.text = to_qcolor(s->base.text);
    } else {
        // Text style: no background until hovered.
        c.background = hover || down ? to_qcolor(x.background.weak.color) : QColor(0, 0, 0, 0);
        c.text = to_qcolor(x.background.base.text);
    }
    if (!enabled) {
        // Scales the alpha already there instead of setting it: a half transparent background goes
        // from 0.5 to 0.25, and a fully transparent one stays at 0.
        c.background.setAlphaF(c.background.alphaF() * 0.5f);
        c.text.setAlphaF(c.text.alphaF() * 0.5f);
    }
    return c;
}
}  // namespace

// Puts the text colour into the palette, from which child widgets inherit it unless they set their
// own. Hover and down can be passed as false since the text colour does not depend on them. The
// background is not stored; paintEvent() works it out anew.
void ButtonWidget::restyle() {
    auto* b = props<Button>();
    if (!b) return;
    const auto c = button_colours(*b, *ctx, false, false, b->on_press.has_value());
    QPalette pal = palette();
    // Checking one role is enough because the three are written together. Skipping an equal
    // palette avoids the change events Qt would send to this widget and its children.
    if (pal.color(QPalette::WindowText) != c.text) {
        pal.setColor(QPalette::WindowText, c.text);
        pal.setColor(QPalette::ButtonText, c.text);
        pal.setColor(QPalette::Text, c.text);
        setPalette(pal);
    }
    update();
}

void ButtonWidget::paintEvent(QPaintEvent*) {
    auto* b = props<Button>();
    if (!b) return;
    const auto c = button_colours(*b, *ctx, underMouse(), isDown(), b->on_press.has_value());
    const float bw = b->fixed_look ? b->fixed_look->border_width : 0;
    if (c.background.alpha() == 0 && bw <= 0) return;
    const float radius = b->fixed_look ? b->fixed_look->radius : 2;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // bw is above zero only when fixed_look is set, so border_color is read only when there is a
    // look to read it from.
    p.setPen(bw > 0 ? QPen(to_qcolor(b->fixed_look->border_color), bw) : QPen(Qt::NoPen));
    p.setBrush(c.background);
    p.drawRoundedRect(QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), radius, radius);
}

// The size comes from the layout holding the button's content, margins included. Without a layout
// the result is an invalid QSize, which tells Qt there is no preference.
QSize ButtonWidget::sizeHint() const { return layout() ? layout()->totalSizeHint() : QSize(); }
QSize ButtonWidget::minimumSizeHint() const { return layout() ? layout()->totalMinimumSize() : QSize(); }

// ---- Tooltip ----

namespace {
// One tip label per window, a child of the window itself so it is drawn over everything and never
// leaves the window. It takes no pointer events, so showing it never takes the hover from its control.
class TipLabel : public QLabel {
public:
    explicit TipLabel(QWidget* window) : QLabel(window) {
        setObjectName(QStringLiteral("kelvra-tooltip"));
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::NoTextInteraction);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }
    ContainerStyle style;
    // The control whose tip is showing. Several controls share the label, so hide_tip() compares
    // against this before hiding; the pointer turns null by itself if the control is destroyed.
    QPointer<QWidget> owner;

protected:
    void paintEvent(QPaintEvent* e) override {
        {
            // This painter lives in its own block so that it ends before QLabel::paintEvent()
            // opens another; Qt allows one active painter on a widget at a time.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const float bw = style.border_width;
            const QRectF r = QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
            p.setBrush(style.background ? QBrush(to_qcolor(*style.background)) : Qt::NoBrush);
            p.setPen(bw > 0 ? QPen(to_qcolor(style.border_color), bw) : QPen(Qt::NoPen));
            p.drawRoundedRect(r, style.radius, style.radius);
        }
        QLabel::paintEvent(e);
    }
};

// Searches the window's direct children, so the label needs no registry and goes away with its
// window. With create false it may return null, which lets hide_tip() avoid making a label just to
// hide it.
TipLabel* tip_label(QWidget* window, bool create) {
    for (QObject* c : window->children())
        if (auto* l = dynamic_cast<TipLabel*>(c)) return l;
    return create ? new TipLabel(window) : nullptr;
}
}  // namespace

// The label is a child of the window, not of this widget, so it would stay on screen after its
// control is gone.
TooltipWidget::~TooltipWidget() { hide_tip(); }

void TooltipWidget::enterEvent(QEnterEvent*) {
    // Remembered so that refresh() can update a tip that is already up without waiting for the
    // pointer to enter again.
    hovered_ = true;
    show_tip();
}

void TooltipWidget::leaveEvent(QEvent*) {
    hovered_ = false;
    hide_tip();
}

void TooltipWidget::mousePressEvent(QMouseEvent* e) {
    hide_tip();
    // Ignoring the press lets Qt pass it on to the parent; here it only serves to put the tip
    // away.
    e->ignore();
}

void TooltipWidget::hideEvent(QHideEvent*) {
    // Clearing the flag keeps a later refresh() from raising a tip for a control that is no longer
    // visible.
    hovered_ = false;
    hide_tip();
}

void TooltipWidget::refresh() {
    if (!hovered_) return;
    show_tip();
}

// Fills, sizes and places the shared label, and may run again while the tip is already up. A tip
// that has become empty hides the old one instead of leaving it on screen, and a control that is
// itself the window has nothing to put the label in.
void TooltipWidget::show_tip() {
    auto* t = props<Tooltip>();
    QWidget* win = window();
    if (!t || t->tip.empty() || !win || win == this) {
        hide_tip();
        return;
    }
    TipLabel* label = tip_label(win, true);
    const Shade box = ctx->ext.background.weak;
    label->style = t->style ? *t->style : ContainerStyle{.background = box.color, .radius = 2};
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, to_qcolor(label->style.text_color ? *label->style.text_color : box.text));
    label->setPalette(pal);
    QFont f = label->font();
    f.setPixelSize(std::max(1, int(std::lround(t->text_size > 0 ? t->text_size : ctx->theme.text_size))));
    label->setFont(f);
    const Padding& pad = t->padding;
    label->setContentsMargins(int(std::lround(pad.left)), int(std::lround(pad.top)), int(std::lround(pad.right)),
                              int(std::lround(pad.bottom)));
    label->setText(QString::fromStdString(t->tip));
    // Font, margins and text must all be set by now: the size settled here is what the placement
    // below works with.
    label->adjustSize();
    // Takes the label over from whichever control had it. When that control later calls
    // hide_tip(), the owner no longer matches and this tip stays up.
    label->owner = this;

    // Beside the control on the asked side, 5 px away, moved as needed to stay inside the window.
    const QRect c(mapTo(win, QPoint(0, 0)), size());
    const QSize s = label->size();
    const int gap = 5;
    QPoint at;
    switch (t->position) {
        case TooltipPosition::Top: at = {c.center().x() - s.width() / 2, c.top() - gap - s.height()}; break;
        // QRect::bottom() is the last row inside the rectangle, hence the extra 1. A control at y
        // 10 with height 20 has its bottom at 29, so the tip starts at 35 and rows 30 to 34 are
        // the gap.
        case TooltipPosition::Bottom: at = {c.center().x() - s.width() / 2, c.bottom() + 1 + gap}; break;
        case TooltipPosition::Left: at = {c.left() - gap - s.width(), c.center().y() - s.height() / 2}; break;
        case TooltipPosition::Right: at = {c.right() + 1 + gap, c.center().y() - s.height() / 2}; break;
        case TooltipPosition::FollowCursor: at = win->mapFromGlobal(QCursor::pos()) + QPoint(gap, gap); break;
    }
    // In a window 300 wide, a tip of 120 may start no further right than 180. The inner max keeps
    // the upper bound from going below 0, which std::clamp does not allow; a tip wider than the
    // window then starts at 0.
    at.setX(std::clamp(at.x(), 0, std::max(0, win->width() - s.width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, win->height() - s.height())));
    label->move(at);
    label->raise();
    label->show();
}

void TooltipWidget::hide_tip() {
    QWidget* win = window();
    if (!win || win == this) return;
    if (TipLabel* label = tip_label(win, false); label && label->owner == this) {
        label->hide();
        label->owner = nullptr;
    }
}

// ---- Slider ----

SliderWidget::SliderWidget(QWidget* parent) : QSlider(parent) {
    setFocusPolicy(Qt::NoFocus);
    setTracking(true);
    // QSlider counts whole steps, so the position is turned back into a value with the min_ and
    // step_ that set_props() stored. Changes made while ctx->patching is set are not the user's
    // and send nothing.
    QObject::connect(this, &QSlider::valueChanged, [this](int v) {
        auto* s = props<Slider>();
        if (!s || !s->on_change || ctx->patching) return;
        float value = min_ + float(v) * step_;
        // The last step can overshoot. From 0 to 1.1 in steps of 0.3 there are 4 steps, and
        // position 4 gives 1.2, which is cut to 1.1. Ordering the two bounds keeps the clamp valid
        // if min is above max.
        value = std::clamp(value, std::min(s->min, s->max), std::max(s->min, s->max));
        ctx->send(s->on_change(value));
    });
    QObject::connect(this, &QSlider::sliderReleased, [this] {
        if (auto* s = props<Slider>()) ctx->send(s->on_release);
    });
}

// Maps the float range onto positions 0 to steps. A range from 0 to 10 with step 0.5 gives 20
// steps, and a value of 3.2 lands on position 6. At least one step is kept, so the range does not
// collapse to a single position.
void SliderWidget::set_props(const Slider& s) {
    setOrientation(s.vertical ? Qt::Vertical : Qt::Horizontal);
    const float step = s.step > 0 ? s.step : 0.01f;
    const int steps = std::max(1, int(std::lround((s.max - s.min) / step)));
    min_ = s.min;
    step_ = step;
    // setRange() and setValue() emit valueChanged when the position moves, and that would send the
    // program's own value back to it as a change.
    const QSignalBlocker block(this);
    if (minimum() != 0 || maximum() != steps) setRange(0, steps);
    // A held slider belongs to the user: the rebuild does not move it.
    if (isSliderDown()) return;
    // Rounding NaN or an infinity to an integer has no defined result, so such a value is shown as
    // the minimum.
    float v = std::isfinite(s.value) ? s.value : s.min;
    const int pos = std::clamp(int(std::lround((v - s.min) / step)), 0, steps);
    if (value() != pos) setValue(pos);
}

// ---- TextInput ----

InputWidget::InputWidget(QWidget* parent) : QLineEdit(parent) {
    setFocusPolicy(Qt::StrongFocus);
    // textEdited fires for edits by the user and not for setText(), so set_value() does not echo
    // back as input.
    QObject::connect(this, &QLineEdit::textEdited, [this](const QString& text) {
        auto* t = props<TextInput>();
        if (!t || !t->on_input) return;
        ctx->send(t->on_input(text.toStdString()));
    });
}

void InputWidget::set_value(const std::string& value) {
    const QString v = QString::fromStdString(value);
    // Returning early matters on each rebuild: setText() would drop the selection and the undo
    // history even for equal text.
    if (text() == v) return;
    const int cursor = cursorPosition();
    // A cursor at the end stays at the end: a program that tidies what is typed ("3" shown as "03")
    // must not put the next key in front of what was just typed.
    const bool at_end = cursor == text().size();
    const QSignalBlocker block(this);
    setText(v);
    // Away from the end the cursor keeps its index, limited to the new length: index 2 in "abcd"
    // becomes 1 when the text is replaced by "a".
    setCursorPosition(at_end ? int(v.size()) : std::min(cursor, int(v.size())));
}

// Decides which keys the input keeps. Each press it keeps, apart from Escape, is noted in
// consumed_, so that keyReleaseEvent() can keep the matching release too; otherwise something
// further up would see a release without its press.
void InputWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        // The window itself takes the focus, so later keys go to the program.
        window()->setFocus(Qt::OtherFocusReason);
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
        // on_submit is sent without passing the key to QLineEdit, so the base class does not act
        // on Return itself.
        if (auto* t = props<TextInput>()) ctx->send(t->on_submit);
        e->accept();
        consumed_.append(e->key());
        return;
    }
    QLineEdit::keyPressEvent(e);
    // The line edit passes vertical moves on (they would drive a completer); while the user types they
    // belong to the input all the same, not to the program's shortcuts.
    switch (e->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown: e->accept(); break;
        default: break;
    }
    // A key the line edit ignored is not noted, and its release takes the ordinary path like its
    // press did.
    if (e->isAccepted() && !consumed_.contains(e->key())) consumed_.append(e->key());
}

void InputWidget::keyReleaseEvent(QKeyEvent* e) {
    if (consumed_.contains(e->key())) {
        // Auto-repeat produces releases while the key is still held. The entry stays until the
        // real one, and removeAll() also clears the duplicates that a repeating Return appends.
        if (!e->isAutoRepeat()) consumed_.removeAll(e->key());
        e->accept();
        return;
    }
    QLineEdit::keyReleaseEvent(e);
}

void InputWidget::focusOutEvent(QFocusEvent* e) {
    // After the focus moves, the releases go to another widget. An entry left here would swallow a
    // later release that had no press in this input.
    consumed_.clear();
    QLineEdit::focusOutEvent(e);
}

// ---- Checkbox, PickList ----

CheckWidget::CheckWidget(QWidget* parent) : QCheckBox(parent) {
    setFocusPolicy(Qt::NoFocus);
    // clicked comes from the user's action and not from setChecked(), so updating the box from the
    // program sends no message.
    QObject::connect(this, &QCheckBox::clicked, [this](bool checked) {
        auto* c = props<Checkbox>();
        if (c && c->on_toggle) ctx->send(c->on_toggle(checked));
    });
}

// Handles a selection that is not among the options: it is shown through the placeholder text, and
// selection_shown_ tells paintEvent() which of the two meanings that text has.
void PickWidget::set_unlisted(const QString& selection, const QString& placeholder) {
    selection_shown_ = !selection.isEmpty();
    // The placeholder is what a combo box shows with nothing selected, and what its width allows for.
    const QString shown = selection_shown_ ? selection : placeholder;
    if (placeholderText() != shown) setPlaceholderText(shown);
    // Needed even when the text is the same, since the flag may have changed and with it the
    // colour.
    update();
}

void PickWidget::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox opt;
    initStyleOption(&opt);
    painter.drawComplexControl(QStyle::CC_ComboBox, opt);
    // Applies only with no current option. The option struct is a local copy, so dimming its
    // palette leaves the widget's own palette as it was.
    if (currentIndex() < 0 && !placeholderText().isEmpty()) {
        // A kept selection reads like a chosen option; only a real placeholder is dimmed.
        if (!selection_shown_) opt.palette.setBrush(QPalette::ButtonText, opt.palette.placeholderText());
        opt.currentText = placeholderText();
    }
    painter.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

PickWidget::PickWidget(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::NoFocus);
    // activated is emitted for a choice by the user, also when the same option is picked again,
    // but not when the program sets the index. The index is checked against the current options
    // because it serves as a position in that list.
    QObject::connect(this, &QComboBox::activated, [this](int index) {
        auto* p = props<PickList>();
        if (p && p->on_select && index >= 0 && size_t(index) < p->options.size())
            ctx->send(p->on_select(size_t(index)));
    });
}

// ---- Meter ----

void MeterWidget::paintEvent(QPaintEvent*) {
    auto* m = props<Meter>();
    if (!m) return;
    QPainter p(this);
    const float r = std::max(0.f, m->radius);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), r, r);
    if (r > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        // Clips what follows to the rounded track, so neither the track colour nor the bar shows
        // outside its corners.
        p.setClipPath(track);
    }
    p.fillRect(rect(), to_qcolor(m->track_color ? *m->track_color : ctx->ext.background.strong.color));
    float f = 0;
    // A range from 0 to 200 with value 50 gives 0.25, which fills 30 of 120 pixels. An empty or
    // reversed range, or a value that is not finite, leaves the bar empty and avoids dividing by
    // zero.
    if (m->max > m->min && std::isfinite(m->value)) f = std::clamp((m->value - m->min) / (m->max - m->min), 0.f, 1.f);
    const QColor bar = to_qcolor(m->color ? *m->color : ctx->ext.primary.base.color);
    QRectF filled;
    if (m->vertical) {
        const float h = std::round(f * float(height()));
        // Widget y grows downwards, so a vertical bar is hung from height minus h to rise from the
        // bottom: at 0.25 of 80 pixels it starts at 60 and is 20 high.
        filled = QRectF(0, float(height()) - h, width(), h);
    } else {
        filled = QRectF(0, 0, std::round(f * float(width())), height());
    }
    if (r > 0) {
        // The filled part has the track's rounded ends where it reaches them, and a rounded head of its own.
        QPainterPath head;
        head.addRoundedRect(filled, r, r);
        p.fillPath(head, bar);
    } else {
        p.fillRect(filled, bar);
    }
}

// ---- Image ----

namespace {
QImage wrap(const ImageHandle& h) {
    if (h.empty() || !h.data()) return {};
    // QImage uses these pixels in place without copying them, so the handle's data must stay alive
    // as long as the returned image is in use. Both callers draw it at once. An empty handle gives
    // a null image, which they test for.
    return QImage(h.data(), int(h.width()), int(h.height()), int(h.stride()), QImage::Format_RGBA8888);
}

// Returns the rectangle to draw into, centred in the box. For a 200 by 100 image in a 100 by 100
// box, Contain gives 100 by 50 at y 25, while Cover keeps 200 by 100 at x -50. Cover and None can
// reach outside the box, so ImageWidget::paintEvent() clips to the widget.
QRectF fit_rect(QSizeF img, QSizeF box, ContentFit fit) {
    QSizeF s = img;
    switch (fit) {
        case ContentFit::Fill: s = box; break;
        case ContentFit::Contain: s = img.scaled(box, Qt::KeepAspectRatio); break;
        case ContentFit::Cover: s = img.scaled(box, Qt::KeepAspectRatioByExpanding); break;
        case ContentFit::None: break;
        case ContentFit::ScaleDown:
            if (img.width() > box.width() || img.height() > box.height()) s = img.scaled(box, Qt::KeepAspectRatio);
            break;
    }
    return QRectF((box.width() - s.width()) / 2, (box.height() - s.height()) / 2, s.width(), s.height());
}
}  // namespace

QSize ImageWidget::sizeHint() const {
    auto* i = props<Image>();
    if (!i || i->handle.empty()) return {0, 0};
    return {int(i->handle.width()), int(i->handle.height())};
}

void ImageWidget::paintEvent(QPaintEvent*) {
    auto* i = props<Image>();
    if (!i) return;
    const QImage img = wrap(i->handle);
    if (img.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    const QRectF target = fit_rect(img.size(), size(), i->fit);
    if (i->radius > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath corners;
        // The corners are rounded on the visible part of the image. A contained image gets them at
        // its own edges, an overflowing one at the widget's edges, where the rounding would
        // otherwise fall outside the view.
        corners.addRoundedRect(target.intersected(QRectF(rect())), i->radius, i->radius);
        p.setClipPath(corners, Qt::IntersectClip);
    }
    p.drawImage(target, img);
}

// ---- Canvas ----

CanvasWidget::CanvasWidget(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void CanvasWidget::paintEvent(QPaintEvent*) {
    auto* c = props<Canvas>();
    if (!c || !c->draw) return;
    // The drawing is built anew for each paint from state and the current size, which is why a
    // state change needs only update() to show.
    const Drawing d = c->draw(state, Size{float(width()), float(height())});
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setClipRect(rect());
    auto pen = [](const DrawOp& op) {
        QPen pen(to_qcolor(op.color), op.width);
        // Qt measures dashes in pen widths, so the length is divided by the width: a dash of 6
        // with a width of 2 becomes 3. The floor of 0.1 avoids dividing by zero for a pen of width
        // 0.
        if (op.dash > 0) pen.setDashPattern({op.dash / std::max(op.width, 0.1f), op.dash / std::max(op.width, 0.1f)});
        return pen;
    };
    auto qr = [](const Rect& r) { return QRectF(r.x, r.y, r.width, r.height); };
    for (const DrawOp& op : d.ops) {
        // Paired with restore() below, so that the pen, brush and font of one operation do not
        // carry over into the next.
        p.save();
        switch (op.kind) {
            case DrawOp::Kind::FillRect:
                p.setPen(Qt::NoPen);
                p.setBrush(to_qcolor(op.color));
                if (op.radius > 0)
                    p.drawRoundedRect(qr(op.rect), op.radius, op.radius);
                else
                    p.drawRect(qr(op.rect));
                break;
            case DrawOp::Kind::StrokeRect:
                p.setPen(pen(op));
                p.setBrush(Qt::NoBrush);
                p.drawRect(qr(op.rect));
                break;
            case DrawOp::Kind::Line:
            case DrawOp::Kind::Polyline: {
                p.setPen(pen(op));
                QPolygonF poly;
                for (auto& pt : op.points) poly << QPointF(pt.x, pt.y);
                p.drawPolyline(poly);
                break;
            }
            case DrawOp::Kind::FillCircle:
                p.setPen(Qt::NoPen);
                p.setBrush(to_qcolor(op.color));
                p.drawEllipse(qr(op.rect));
                break;
            case DrawOp::Kind::StrokeCircle:
                p.setPen(pen(op));
                p.setBrush(Qt::NoBrush);
                p.drawEllipse(qr(op.rect));
                break;
            case DrawOp::Kind::Text: {
                QFont f = font();
                // A text operation carries its pixel size in width. Qt rejects sizes below 1,
                // hence the lower limit.
                f.setPixelSize(std::max(1, int(std::lround(op.width))));
                p.setFont(f);
                p.setPen(to_qcolor(op.color));
                int flags = 0;
                flags |= op.align_x == Align::Start ? Qt::AlignLeft : op.align_x == Align::Center ? Qt::AlignHCenter
                                                                                                 : Qt::AlignRight;
                flags |= op.align_y == Align::Start ? Qt::AlignTop : op.align_y == Align::Center ? Qt::AlignVCenter
                                                                                                : Qt::AlignBottom;
                p.drawText(qr(op.rect), flags | Qt::TextDontClip, QString::fromStdString(op.text));
                break;
            }
            case DrawOp::Kind::Image: {
                const QImage img = wrap(op.image);
                if (!img.isNull()) p.drawImage(qr(op.rect), img);
                break;
            }
        }
        p.restore();
    }
}

namespace {
MouseButton to_button(Qt::MouseButton b) {
    // Buttons other than right and middle, side buttons included, are reported as Left.
    return b == Qt::RightButton ? MouseButton::Right : b == Qt::MiddleButton ? MouseButton::Middle : MouseButton::Left;
}
}  // namespace

// Runs the program's handler and tells the caller whether to accept the Qt event. Capture and
// message are independent: a message is sent even if the event is not captured, and an uncaptured
// event goes on to the parent.
bool CanvasWidget::deliver(const CanvasEvent& ev) {
    auto* c = props<Canvas>();
    if (!c || !c->on_event) return false;
    auto action = c->on_event(state, ev, Size{float(width()), float(height())});
    // The widget state may have changed what is drawn.
    update();
    if (!action) return false;
    if (action->message) ctx->send(*action->message);
    return action->capture;
}

void CanvasWidget::update_cursor(std::optional<Point> p) {
    auto* c = props<Canvas>();
    if (!c || !c->cursor) return;
    const Qt::CursorShape shape = to_qt_cursor(c->cursor(state, Size{float(width()), float(height())}, p));
    // p is empty once the pointer has left, so the program can tell leaving from a position.
    if (cursor().shape() != shape) setCursor(shape);
}

void CanvasWidget::mousePressEvent(QMouseEvent* e) {
    CanvasEvent ev{CanvasEvent::Kind::Press, to_button(e->button()),
                   Point{float(e->position().x()), float(e->position().y())}, {}, to_modifiers(e->modifiers())};
    e->setAccepted(deliver(ev));
}
// Qt delivers the second press of a double click as this event in place of a press. Passing it on
// gives the canvas one press for each release.
void CanvasWidget::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }
void CanvasWidget::mouseReleaseEvent(QMouseEvent* e) {
    CanvasEvent ev{CanvasEvent::Kind::Release, to_button(e->button()),
                   Point{float(e->position().x()), float(e->position().y())}, {}, to_modifiers(e->modifiers())};
    e->setAccepted(deliver(ev));
}
void CanvasWidget::mouseMoveEvent(QMouseEvent* e) {
    const Point pos{float(e->position().x()), float(e->position().y())};
    // A move belongs to no button; Left only fills the field, here as for the wheel.
    CanvasEvent ev{CanvasEvent::Kind::Move, MouseButton::Left, pos, {}, to_modifiers(e->modifiers())};
    e->setAccepted(deliver(ev));
    update_cursor(pos);
}
void CanvasWidget::wheelEvent(QWheelEvent* e) {
    CanvasEvent ev{CanvasEvent::Kind::Wheel, MouseButton::Left,
                   Point{float(e->position().x()), float(e->position().y())},
                   Point{float(e->angleDelta().x()) / 120.f, float(e->angleDelta().y()) / 120.f},
                   to_modifiers(e->modifiers())};
    e->setAccepted(deliver(ev));
}
void CanvasWidget::leaveEvent(QEvent*) {
    deliver(CanvasEvent{CanvasEvent::Kind::Leave});
    update_cursor(std::nullopt);
}

// ---- Scrollable ----

ScrollWidget::ScrollWidget(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setFocusPolicy(Qt::NoFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()}) {
        // Where the user leaves the bar decides whether growth is followed.
        QObject::connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
            // Within 2 pixels counts as the end, so stopping just short of it still follows
            // growth.
            if (bar == axis()) at_end_ = value >= bar->maximum() - 2;
        });
        QObject::connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
            // Growing the range leaves the value alone, so at_end_ still says where the user was
            // before. With a maximum of 500 and the bar at 499, growth to 800 moves it to 800; a
            // bar at 300 stays there.
            if (follow_ && bar == axis() && at_end_) bar->setValue(max);
        });
    }
}

QSize ScrollWidget::sizeHint() const {
    QWidget* content = widget();
    if (!content) return QScrollArea::sizeHint();
    QSize s = content->sizeHint();
    // Lines that wrap need the width they are laid out in.
    if (content->hasHeightForWidth() && viewport()->width() > 0)
        s.setHeight(std::max(s.height(), content->heightForWidth(viewport()->width())));
    const int f = 2 * frameWidth();
    s += QSize(f, f);
    // Width for the vertical bar is counted unless its policy rules it out, even while it is
    // hidden, so its appearance takes no room from the content. The horizontal bar counts only
    // when it is permanently shown.
    if (verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) s.rwidth() += verticalScrollBar()->sizeHint().width();
    if (horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOn) s.rheight() += horizontalScrollBar()->sizeHint().height();
    return s;
}

bool ScrollWidget::eventFilter(QObject* o, QEvent* e) {
    // The content was laid out anew: what holds the scroller asks for its size again.
    if (o == widget() && e->type() == QEvent::LayoutRequest) updateGeometry();
    // QScrollArea watches its content through this same filter to adjust the scroll ranges, so the
    // event must still reach it.
    return QScrollArea::eventFilter(o, e);
}

QScrollBar* ScrollWidget::axis() const { return vertical_ ? verticalScrollBar() : horizontalScrollBar(); }

void ScrollWidget::set_follow_end(bool follow, bool vertical) {
    if (follow == follow_ && vertical == vertical_) return;
    follow_ = follow;
    vertical_ = vertical;
    // Read again because the axis may have switched to the other bar, whose changes were not
    // recorded in at_end_ until now.
    at_end_ = axis()->value() >= axis()->maximum() - 2;
    if (follow_ && at_end_) axis()->setValue(axis()->maximum());
}

// ---- MouseArea ----

void MouseAreaWidget::mousePressEvent(QMouseEvent* e) {
    auto* m = props<MouseArea>();
    // The press is also taken when only on_release is set, since Qt sends the release to the
    // widget that accepted the press. pressed_ records this so that mouseReleaseEvent() reports
    // only releases that belong to such a press.
    if (m && e->button() == Qt::LeftButton && (m->on_press || m->on_release)) {
        pressed_ = true;
        ctx->send(m->on_press);
        e->accept();
    } else if (m && e->button() == Qt::RightButton && m->on_right_press) {
        ctx->send(m->on_right_press);
        e->accept();
    } else {
        e->ignore();
    }
}

void MouseAreaWidget::mouseReleaseEvent(QMouseEvent* e) {
    auto* m = props<MouseArea>();
    if (e->button() == Qt::LeftButton && pressed_) {
        pressed_ = false;
        // The flag is cleared before sending, and also when the props are gone, so a later release
        // cannot be reported for this press.
        if (m) ctx->send(m->on_release);
        e->accept();
    } else {
        e->ignore();
    }
}

void MouseAreaWidget::mouseDoubleClickEvent(QMouseEvent* e) {
    auto* m = props<MouseArea>();
    if (!m || e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    // The second press of a double click is the double click, not another press.
    if (m->on_double_click) {
        // The release that follows the double click is then still reported through on_release.
        pressed_ = true;
        ctx->send(m->on_double_click);
        e->accept();
    } else {
        mousePressEvent(e);
    }
}

void MouseAreaWidget::mouseMoveEvent(QMouseEvent* e) {
    auto* m = props<MouseArea>();
    if (m && m->on_move) {
        ctx->send(m->on_move(Point{float(e->position().x()), float(e->position().y())}));
        e->accept();
    } else {
        e->ignore();
    }
}

// Both Qt's enter and leave events and drag_hover() end up here. Only a real change sends a
// message, so one path repeating what the other already reported has no effect.
void MouseAreaWidget::set_hovered(bool on) {
    if (hovered_ == on) return;
    hovered_ = on;
    if (auto* m = props<MouseArea>()) ctx->send(on ? m->on_enter : m->on_exit);
}

void MouseAreaWidget::wheelEvent(QWheelEvent* e) {
    auto* m = props<MouseArea>();
    if (!m || !m->on_wheel) {
        e->ignore();
        return;
    }
    // 120 units a notch; a device that reports only pixels counts 40 pixels a line.
    QPointF lines = QPointF(e->angleDelta()) / 120.0;
    // isNull() is true only when both axes are zero, so a device that reports angles does not use
    // pixels. An angle of 240 gives 2 lines; without angles, 60 pixels give 1.5.
    if (e->angleDelta().isNull()) lines = QPointF(e->pixelDelta()) / 40.0;
    ctx->send(m->on_wheel(Point{float(lines.x()), float(lines.y())}));
    e->accept();
}

void MouseAreaWidget::enterEvent(QEnterEvent*) { set_hovered(true); }
void MouseAreaWidget::leaveEvent(QEvent*) { set_hovered(false); }

// Brings the hover state of the mouse areas in line with pos, for use when Qt sends no enter and
// leave events of its own. Areas are collected first and notified afterwards, because sending can
// change the widget tree being walked. If nothing lies at pos, the areas still marked as hovered
// get their exit.
void drag_hover(QWidget* window, QPoint pos) {
    QList<QPointer<MouseAreaWidget>> under;
    for (QWidget* w = window->childAt(pos); w && w != window; w = w->parentWidget())
        if (auto* m = dynamic_cast<MouseAreaWidget*>(w)) under.append(m);
    // Found by dynamic_cast: the widget classes here carry no meta-object of their own, so Qt's
    // findChildren<MouseAreaWidget*> would hand back every widget.
    QList<QPointer<MouseAreaWidget>> hovered;
    for (QWidget* w : window->findChildren<QWidget*>())
        if (auto* m = dynamic_cast<MouseAreaWidget*>(w); m && m->hovered() && !under.contains(m)) hovered.append(m);
    // Each exit may rebuild the view; an area the rebuild removed hears nothing more.
    for (auto& m : hovered)
        if (m) m->set_hovered(false);
    // Outer areas before the ones inside them, as the pointer reaches them.
    for (auto it = under.rbegin(); it != under.rend(); ++it)
        if (*it) (*it)->set_hovered(true);
}

// ---- Opaque ----

bool OpaqueWidget::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
            e->accept();
            return true;
        default: return QWidget::event(e);
    }
}

// ---- Stack ----

StackWidget::StackWidget(QWidget* parent) : QWidget(parent) {}

// Lists the layers in layout order; pointer() treats the last one as the topmost.
QList<QWidget*> StackWidget::layers() const {
    QList<QWidget*> out;
    if (auto* l = layout())
        for (int i = 0; i < l->count(); ++i)
            if (QWidget* w = l->itemAt(i)->widget()) out.append(w);
    return out;
}

bool StackWidget::event(QEvent* e) {
    switch (e->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel: return pointer(e);
        default: return QWidget::event(e);
    }
}

// Gets the pointer events that no widget in the top layer accepted, as Qt passes them up to the
// parent. A press or wheel turn is offered to the lower layers from top to bottom until one
// handles it. Moves and releases are not searched for: they go to the widget remembered in grab_,
// or are ignored without one.
bool StackWidget::pointer(QEvent* e) {
    if (forwarding_) {
        // A forwarded event that the lower layer left unhandled: stop it here and try further down.
        came_back_ = true;
        e->accept();
        return true;
    }
    const bool wheel = e->type() == QEvent::Wheel;
    const QPointF pos = wheel ? static_cast<QWheelEvent*>(e)->position() : static_cast<QMouseEvent*>(e)->position();
    if (e->type() == QEvent::MouseMove || e->type() == QEvent::MouseButtonRelease) {
        // Copied before grab_ is cleared, so that the release of the last button still reaches the
        // widget that took the press.
        QPointer<QWidget> target = grab_;
        if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->buttons() == Qt::NoButton)
            grab_ = nullptr;
        if (!target) {
            e->ignore();
            return false;
        }
        const bool ok = forward(e, target, pos);
        e->setAccepted(ok);
        return ok;
    }
    const QList<QWidget*> all = layers();
    // Becomes the index of the topmost visible layer under the pointer. Qt has already offered the
    // event there, so the search below starts one lower. With three layers all under the pointer,
    // from is 2 and layers 1 and 0 are tried.
    int from = int(all.size());
    for (int i = int(all.size()) - 1; i >= 0; --i)
        if (all[i]->isVisible() && all[i]->geometry().contains(pos.toPoint())) {
            from = i;
            break;
        }
    for (int i = from - 1; i >= 0; --i) {
        QWidget* layer = all[i];
        if (!layer->isVisible() || !layer->geometry().contains(pos.toPoint())) continue;
        QWidget* target = layer->childAt(layer->mapFrom(this, pos.toPoint()));
        // childAt() returns null when the point hits the layer but none of its children.
        if (!target) target = layer;
        if (forward(e, target, pos)) {
            // A wheel turn has no release that would end a grab, so it does not set one.
            if (e->type() != QEvent::Wheel) grab_ = target;
            e->accept();
            return true;
        }
    }
    e->ignore();
    return false;
}

// Sends the target a copy of the event in its own coordinates and returns whether something on the
// way up from it accepted it. The original is left untouched; pointer() sets its state from the
// result.
bool StackWidget::forward(QEvent* e, QWidget* target, QPointF pos) {
    const QPointF local = target->mapFrom(this, pos);
    std::unique_ptr<QEvent> copy;
    if (e->type() == QEvent::Wheel) {
        auto* w = static_cast<QWheelEvent*>(e);
        copy = std::make_unique<QWheelEvent>(local, w->globalPosition(), w->pixelDelta(), w->angleDelta(), w->buttons(),
                                             w->modifiers(), w->phase(), w->inverted(), w->source(),
                                             w->pointingDevice());
    } else {
        auto* m = static_cast<QMouseEvent*>(e);
        copy = std::make_unique<QMouseEvent>(m->type(), local, m->scenePosition(), m->globalPosition(), m->button(),
                                             m->buttons(), m->modifiers(), m->pointingDevice());
    }
    copy->setAccepted(false);
    // The earlier value is put back afterwards instead of false, so a nested call does not end the
    // outer one's forwarding state.
    const bool was = forwarding_;
    forwarding_ = true;
    came_back_ = false;
    QCoreApplication::sendEvent(target, copy.get());
    forwarding_ = was;
    // Acceptance alone is not enough. An ignored copy climbs from parent to parent until it
    // arrives at this stack, where pointer() accepts it to stop it and sets came_back_. Such a
    // copy looks accepted although no layer wanted it.
    const bool handled = copy->isAccepted() && !came_back_;
    came_back_ = false;
    return handled;
}

// QLayout leaves its items to the subclass, so they are deleted here; this frees the layout items,
// not the widgets they manage.
StackLayout::~StackLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

// Hands ownership of the item to the caller. An index out of range gives null, as Qt expects, and
// that is also what ends the loop in the destructor.
QLayoutItem* StackLayout::takeAt(int i) {
    if (i < 0 || i >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(i);
    invalidate();
    return item;
}

Qt::Orientations StackLayout::expandingDirections() const {
    Qt::Orientations o;
    for (auto* item : items_) o |= item->expandingDirections();
    return o;
}

// The largest width and the largest height are taken separately: layers of 100 by 40 and 60 by 80
// ask for 100 by 80. Empty items, such as hidden widgets, do not count.
QSize StackLayout::sizeHint() const {
    QSize s(0, 0);
    for (auto* item : items_)
        if (!item->isEmpty()) s = s.expandedTo(item->sizeHint());
    return s;
}

QSize StackLayout::minimumSize() const {
    QSize s(0, 0);
    for (auto* item : items_)
        if (!item->isEmpty()) s = s.expandedTo(item->minimumSize());
    return s;
}

void StackLayout::setGeometry(const QRect& r) {
    // The base class stores the rectangle that geometry() returns.
    QLayout::setGeometry(r);
    for (auto* item : items_) {
        const Qt::Orientations exp = item->expandingDirections();
        const QSize hint = item->sizeHint();
        // A layer fills a direction only if it expands in it; otherwise it gets its hint, limited
        // to the space there is. In an area of 300 by 200, a layer that does not expand and hints
        // 120 by 400 becomes 120 by 200 at the top left.
        const int w = (exp & Qt::Horizontal) ? r.width() : std::min(hint.width(), r.width());
        const int h = (exp & Qt::Vertical) ? r.height() : std::min(hint.height(), r.height());
        item->setGeometry(QRect(r.topLeft(), QSize(w, h)));
    }
}

}  // namespace kelvra_ui::detail

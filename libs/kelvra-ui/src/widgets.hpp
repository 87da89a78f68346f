#pragma once
// The widgets the reconciler mirrors elements onto. Internal to the library.

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QWidget>
#include <any>

#include "host.hpp"

namespace kelvra_ui::detail {

class PlainWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;
};

class ContainerWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;
    ContainerStyle style;

protected:
    void paintEvent(QPaintEvent*) override;
};

class TextWidget : public QLabel, public Bound {
public:
    explicit TextWidget(QWidget* parent);
    // The whole text; with `elide` it is shown on one line, cut with "…" to the width it gets.
    void set_content(const QString& text, bool elide);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    void fit();
    QString full_;
    bool elide_ = false;
};

class ButtonWidget : public QAbstractButton, public Bound {
public:
    explicit ButtonWidget(QWidget* parent);
    void restyle();

protected:
    void paintEvent(QPaintEvent*) override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// Shows its tip in a label of its own over the window while the pointer is over its content. The tip
// is always plain text: names of guests and comment authors reach it unchanged.
class TooltipWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;
    ~TooltipWidget() override;
    // After a rebuild: shows the new tip text, or hides a tip that became empty.
    void refresh();

protected:
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void hideEvent(QHideEvent* e) override;

private:
    void show_tip();
    void hide_tip();
    bool hovered_ = false;
};

class SliderWidget : public QSlider, public Bound {
public:
    explicit SliderWidget(QWidget* parent);
    void set_props(const Slider& s);

private:
    float min_ = 0, step_ = 1;
};

class InputWidget : public QLineEdit, public Bound {
public:
    explicit InputWidget(QWidget* parent);
    // Shows `value` without disturbing the cursor, selection or focus when the text is the same.
    void set_value(const std::string& value);

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    QList<int> consumed_;  // keys whose press the input took; their releases stay here too
};

class CheckWidget : public QCheckBox, public Bound {
public:
    explicit CheckWidget(QWidget* parent);
};

class PickWidget : public QComboBox, public Bound {
public:
    explicit PickWidget(QWidget* parent);
    // With no option selected: `selection` shown as the choice, in the normal text colour, else the
    // placeholder.
    void set_unlisted(const QString& selection, const QString& placeholder);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool selection_shown_ = false;
};

class MeterWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override;
};

class ImageWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

class CanvasWidget : public QWidget, public Bound {
public:
    explicit CanvasWidget(QWidget* parent);
    std::any state;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    bool deliver(const CanvasEvent& ev);
    void update_cursor(std::optional<Point> p);
};

class ScrollWidget : public QScrollArea, public Bound {
public:
    explicit ScrollWidget(QWidget* parent);
    void set_follow_end(bool follow, bool vertical);
    // The content's size as it is now, wrapped lines included: Qt's own hint keeps the size the first
    // content had and caps it at a few dozen lines, so a scroller that shrinks to its content (a
    // dialog's body) stayed at the height of whatever it first showed.
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    QScrollBar* axis() const;
    bool follow_ = false;
    bool vertical_ = true;
    bool at_end_ = true;
};

class MouseAreaWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;
    bool hovered() const { return hovered_; }
    // Sends the enter or exit message when the pointer's presence over the area changes. Qt's own enter
    // and leave events and the drag tracking below both go through here, so neither repeats the other.
    void set_hovered(bool on);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    bool pressed_ = false;
    bool hovered_ = false;
};

// While a button is held, Qt sends no enter or leave to any widget but the one pressed. Called on
// every move of a drag, this tells the mouse areas of `window` the pointer left or reached, exits first.
void drag_hover(QWidget* window, QPoint pos);

class OpaqueWidget : public QWidget, public Bound {
public:
    using QWidget::QWidget;

protected:
    bool event(QEvent* e) override;
};

// Layers over each other. A pointer event that the layer it landed in leaves unhandled is handed to the
// layers below, so only what handles the pointer (buttons, inputs, mouse areas, opaque cards) blocks it.
class StackWidget : public QWidget, public Bound {
public:
    explicit StackWidget(QWidget* parent);

protected:
    bool event(QEvent* e) override;

private:
    bool pointer(QEvent* e);
    bool forward(QEvent* e, QWidget* target, QPointF pos);
    QList<QWidget*> layers() const;

    bool forwarding_ = false;
    bool came_back_ = false;
    QPointer<QWidget> grab_;
};

// Gives each layer the whole area, or its preferred size at the top left when it does not fill.
class StackLayout : public QLayout {
public:
    explicit StackLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }
    ~StackLayout() override;
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int i) const override { return i >= 0 && i < items_.size() ? items_[i] : nullptr; }
    QLayoutItem* takeAt(int i) override;
    Qt::Orientations expandingDirections() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& r) override;

private:
    QList<QLayoutItem*> items_;
};

Qt::CursorShape to_qt_cursor(Cursor c);
Modifiers to_modifiers(Qt::KeyboardModifiers m);

}  // namespace kelvra_ui::detail

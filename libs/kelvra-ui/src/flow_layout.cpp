/*
 * Places items in horizontal lines and wraps to a new line when the next item would pass the right
 * edge. A single pass, arrange, does both jobs: with apply false it just measures, which answers
 * heightForWidth, and with apply true it also positions the items for setGeometry. The height
 * asked for and the height drawn therefore follow the same wrapping rules.
 */
#include "kelvra/ui/flow_layout.hpp"

#include <QWidget>
#include <algorithm>

namespace kelvra_ui {

FlowLayout::FlowLayout(QWidget* parent, int spacing, int line_spacing)
    : QLayout(parent), item_spacing_(spacing), line_spacing_(line_spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// Items belong to the layout, so they are deleted here; deleting a widget's item leaves the widget
// itself alone. takeAt(0) returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FlowLayout::set_spacing(int item_spacing, int line_spacing) {
    if (item_spacing == item_spacing_ && line_spacing == line_spacing_) return;
    item_spacing_ = item_spacing;
    line_spacing_ = line_spacing;
    invalidate();
}

void FlowLayout::set_right_to_left(bool right_to_left) {
    if (right_to_left == right_to_left_) return;
    right_to_left_ = right_to_left;
    invalidate();
}

void FlowLayout::insert_item(int index, QLayoutItem* item) {
    if (index < 0 || index > items_.size()) index = int(items_.size());
    items_.insert(index, item);
    invalidate();
}

void FlowLayout::addItem(QLayoutItem* item) { items_.append(item); }
int FlowLayout::count() const { return int(items_.size()); }
QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}
QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const { return {}; }
bool FlowLayout::hasHeightForWidth() const { return true; }
int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::minimumSize() const {
    // The widest single item: narrower than that nothing fits on a line.
    QSize size;
    for (const QLayoutItem* item : items_)
        if (!item->isEmpty()) size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const {
    // Everything on one line.
    int w = 0, h = 0, n = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        w += s.width() + (n++ ? item_spacing_ : 0);
        h = std::max(h, s.height());
    }
    const QMargins m = contentsMargins();
    return QSize(w + m.left() + m.right(), h + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.adjusted(m.left(), m.top(), -m.right(), -m.bottom());
    int x = area.x(), y = area.y(), line_height = 0;
    bool line_empty = true;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const QSize s = item->sizeHint();
        int next_x = x + (line_empty ? 0 : item_spacing_);
        // right() is the last pixel inside, hence the + 1. In an area 100 wide with spacing 10,
        // items 40 wide start at 0 and 50; a third would end at 140 and wraps. The first item of a
        // line is exempt, so one wider than the area is still placed.
        if (!line_empty && next_x + s.width() > area.right() + 1) {
            // Wrap: a new line below the tallest item of this one.
            x = area.x();
            y += line_height + line_spacing_;
            line_height = 0;
            next_x = x;
        }
        if (apply) {
            // Mirrored within the area: the same lines, read from the right edge.
            const int left = right_to_left_ ? area.left() + area.right() + 1 - (next_x + s.width()) : next_x;
            // With an area from 0 to 99, an item 30 wide at 0 mirrors to 0 + 99 + 1 - 30 = 70.
            item->setGeometry(QRect(QPoint(left, y), s));
        }
        x = next_x + s.width();
        line_height = std::max(line_height, s.height());
        line_empty = false;
    }
    return y + line_height - rect.y() + m.bottom();
}

}  // namespace kelvra_ui

// Wrapping rows: items flow along a line (from the left, or from the right for right-to-left text) and
// wrap with their own item and line spacing.

#include <QWidget>

#include <gtest/gtest.h>

#include "kelvra/ui/flow_layout.hpp"
#include "kelvra/testing/qt.hpp"

namespace kelvra_ui {
namespace {

struct FlowCase {
    int width;
    std::vector<QPoint> positions;
    int height;
    bool right_to_left = false;
};

TEST(FlowLayout, WrapsWithItemAndLineSpacing) {
    kelvra::testing::ensure_gui();
    const std::vector<FlowCase> cases = {
        // Three 100-wide items fit in 340 (100 + 10 + 100 + 10 + 100); the fourth wraps 5 below.
        {340, {{0, 0}, {110, 0}, {220, 0}, {0, 35}, {110, 35}}, 65},
        // Exactly the width of two items and their gap.
        {210, {{0, 0}, {110, 0}, {0, 35}, {110, 35}, {0, 70}}, 100},
        // Narrower than one item: one item a line, never an empty line.
        {50, {{0, 0}, {0, 35}, {0, 70}, {0, 105}, {0, 140}}, 170},
        // Right to left: the same lines, filled from the right edge; the first item is the rightmost.
        {340, {{240, 0}, {130, 0}, {20, 0}, {240, 35}, {130, 35}}, 65, true},
        {210, {{110, 0}, {0, 0}, {110, 35}, {0, 35}, {110, 70}}, 100, true},
    };
    for (const auto& c : cases) {
        QWidget host;
        auto* flow = new FlowLayout(&host, 10, 5);
        flow->set_right_to_left(c.right_to_left);
        std::vector<QWidget*> items;
        for (int i = 0; i < 5; ++i) {
            auto* w = new QWidget(&host);
            w->setFixedSize(100, 30);
            flow->addWidget(w);
            items.push_back(w);
        }
        EXPECT_EQ(flow->heightForWidth(c.width), c.height) << "width " << c.width;
        flow->setGeometry(QRect(0, 0, c.width, c.height));
        for (size_t i = 0; i < items.size(); ++i)
            EXPECT_EQ(items[i]->geometry().topLeft(), c.positions[i]) << "width " << c.width << " item " << i;
    }
}

TEST(FlowLayout, TallestItemSetsTheLineHeightAndOrderFollowsInsertion) {
    kelvra::testing::ensure_gui();
    QWidget host;
    auto* flow = new FlowLayout(&host, 8, 8);
    auto make = [&](int w, int h) {
        auto* x = new QWidget(&host);
        x->setFixedSize(w, h);
        return x;
    };
    QWidget* a = make(50, 20);
    QWidget* b = make(50, 60);
    QWidget* c = make(50, 20);
    flow->addWidget(a);
    flow->addWidget(c);
    flow->insert_item(1, new QWidgetItem(b));
    flow->setGeometry(QRect(0, 0, 120, 200));
    EXPECT_EQ(a->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(b->geometry().topLeft(), QPoint(58, 0));
    EXPECT_EQ(c->geometry().topLeft(), QPoint(0, 68));
    EXPECT_EQ(flow->heightForWidth(120), 88);
}

}  // namespace
}  // namespace kelvra_ui

#pragma once
// A layout that places its items left to right and starts a new line when the next item would not fit,
// with its own spacing between items of a line and between lines.

#include <QLayout>
#include <QList>

namespace kelvra_ui {

class FlowLayout : public QLayout {
public:
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = 0, int line_spacing = 0);
    ~FlowLayout() override;

    void set_spacing(int item_spacing, int line_spacing);
    int item_spacing() const { return item_spacing_; }
    int line_spacing() const { return line_spacing_; }
    // Lines filled from the right edge instead of the left.
    void set_right_to_left(bool right_to_left);
    // Puts an item at a position (appends when out of range).
    void insert_item(int index, QLayoutItem* item);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int item_spacing_;
    int line_spacing_;
    bool right_to_left_ = false;
};

}  // namespace kelvra_ui

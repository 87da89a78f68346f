#pragma once
// The reconciler: one Host per window mirrors an element tree onto long-lived widgets and, on every
// rebuild, patches only what changed. Internal to the library.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "kelvra/ui/element.hpp"
#include "kelvra/ui/theme.hpp"

namespace kelvra_ui::detail {

// What widgets need from their runtime.
struct Ctx {
    std::function<void(Msg)> emit;
    bool patching = false;  // widget signals raised by a patch are not user actions
    Theme theme;
    ExtendedPalette ext;

    void send(const std::optional<Msg>& m) const {
        if (!patching && m && !m->empty() && emit) emit(*m);
    }
    void send(const Msg& m) const {
        if (!patching && !m.empty() && emit) emit(m);
    }
};

// Implemented by every widget the reconciler makes: the element it currently mirrors.
struct Bound {
    const Element* el = nullptr;
    Ctx* ctx = nullptr;
    virtual ~Bound() = default;
    template <class T>
    const T* props() const {
        return el ? std::get_if<T>(&el->node) : nullptr;
    }
};

struct Node {
    Kind kind{};
    std::string key;
    const Element* el = nullptr;
    QWidget* widget = nullptr;
    Bound* bound = nullptr;
    Length eff_w{}, eff_h{};  // lengths after children that fill made their parent fill
    std::vector<std::unique_ptr<Node>> children;
    // What the parent's layout was last told about this child.
    int placed_stretch = -1;
    int placed_align = -1;
    // Lengths last applied to the widget.
    Length applied_w{Length::Kind::Fixed, -1}, applied_h{Length::Kind::Fixed, -1};
    bool has_trailing_stretch = false;
};

class Host {
public:
    Host(QWidget* window, Ctx* ctx);
    ~Host();

    // Makes the window show `root`; the host keeps the tree alive until the next patch.
    void patch(Element root);

    QWidget* find_key(std::string_view key) const;
    QWidget* find_id(std::string_view id) const;
    const Node* root() const { return root_.get(); }

private:
    std::unique_ptr<Node> build(const Element& e, QWidget* parent);
    void update(Node& n, const Element& e);
    void reconcile_children(Node& n, const Element& e);
    void place_children(Node& n);
    void destroy(std::unique_ptr<Node> n);

    QWidget* window_;
    Ctx* ctx_;
    std::unique_ptr<Node> root_;
    std::shared_ptr<const Element> tree_;
};

QColor to_qcolor(const Color& c);
Length enclose(Length declared, Length child);

}  // namespace kelvra_ui::detail

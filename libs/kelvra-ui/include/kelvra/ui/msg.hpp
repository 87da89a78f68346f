#pragma once
// A program message with its type erased, so the element tree, tasks and the runtime need no template
// parameter. It keeps a copy of the program's own message value and compares with that type's `==`.

#include <concepts>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <typeinfo>

namespace kelvra_ui {

class Msg;

template <class T>
inline constexpr bool is_optional_v = false;
template <class T>
inline constexpr bool is_optional_v<std::optional<T>> = true;

template <class T>
concept MessageValue = !std::same_as<std::decay_t<T>, Msg> && !is_optional_v<std::decay_t<T>> && !std::is_pointer_v<std::decay_t<T>> &&
                       !std::is_array_v<std::remove_reference_t<T>> && std::copy_constructible<std::decay_t<T>> &&
                       std::equality_comparable<std::decay_t<T>>;

class Msg {
public:
    Msg() = default;

    // Implicit on purpose: views write `.on_press = Message{Save{}}`.
    template <MessageValue T>
    Msg(T&& value) : box_(std::make_shared<const Holder<std::decay_t<T>>>(std::forward<T>(value))) {}

    bool empty() const { return !box_; }
    explicit operator bool() const { return !empty(); }

    // The held value when it is a T, else null.
    template <class T>
    const T* as() const {
        if (!box_ || box_->type() != typeid(T)) return nullptr;
        return &static_cast<const Holder<T>*>(box_.get())->value;
    }
    template <class T>
    bool is() const {
        return as<T>() != nullptr;
    }

    const std::type_info& type() const { return box_ ? box_->type() : typeid(void); }

    bool operator==(const Msg& other) const {
        if (box_ == other.box_) return true;
        if (!box_ || !other.box_) return false;
        return box_->type() == other.box_->type() && box_->equals(*other.box_);
    }

private:
    struct Base {
        virtual ~Base() = default;
        virtual const std::type_info& type() const = 0;
        virtual bool equals(const Base& other) const = 0;
    };
    template <class T>
    struct Holder final : Base {
        template <class U>
        explicit Holder(U&& v) : value(std::forward<U>(v)) {}
        const std::type_info& type() const override { return typeid(T); }
        bool equals(const Base& other) const override {
            return value == static_cast<const Holder<T>&>(other).value;
        }
        T value;
    };
    std::shared_ptr<const Base> box_;
};

// For test failure output.
inline void PrintTo(const Msg& m, std::ostream* os) { *os << "Msg<" << m.type().name() << ">"; }

}  // namespace kelvra_ui

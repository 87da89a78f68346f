#pragma once
// The field values a template input draws. The input's thread reads them on every tick, so values set
// while a template is animating stay on its following pictures.

#include <memory>
#include <mutex>
#include <utility>

#include "kelvra/media/template/model.hpp"

namespace kelvra_media::input {

class TemplateValuesSlot {
public:
    void put(std::shared_ptr<const tmpl::FieldValues> values) {
        std::shared_ptr<const tmpl::FieldValues> old;
        {
            std::lock_guard guard(lock_);
            old = std::exchange(values_, std::move(values));
        }
    }
    // The values last put, or none.
    std::shared_ptr<const tmpl::FieldValues> get() const {
        std::lock_guard guard(lock_);
        return values_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const tmpl::FieldValues> values_;
};

}  // namespace kelvra_media::input

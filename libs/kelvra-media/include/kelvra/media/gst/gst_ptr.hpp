#pragma once
// One owned GStreamer reference: elements, buses, pads and devices (objects) as well as messages,
// caps, samples and buffers (mini objects). Released when the pointer goes; move-only, so ownership
// is always visible at the call site.

#include <utility>

#include <gst/gst.h>

namespace kelvra_media {

// How a pointee takes and drops a reference: objects by default, the mini objects below by their own.
template <typename T>
struct GstRefs {
    static T* ref(T* p) { return static_cast<T*>(gst_object_ref(p)); }
    static void unref(T* p) { gst_object_unref(p); }
};

#define KELVRA_GST_MINI_OBJECT_REFS(Type)                                              \
    template <>                                                                        \
    struct GstRefs<Type> {                                                             \
        static Type* ref(Type* p) { return reinterpret_cast<Type*>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(p))); } \
        static void unref(Type* p) { gst_mini_object_unref(GST_MINI_OBJECT_CAST(p)); } \
    };
KELVRA_GST_MINI_OBJECT_REFS(GstMessage)
KELVRA_GST_MINI_OBJECT_REFS(GstCaps)
KELVRA_GST_MINI_OBJECT_REFS(GstSample)
KELVRA_GST_MINI_OBJECT_REFS(GstBuffer)
KELVRA_GST_MINI_OBJECT_REFS(GstEvent)
KELVRA_GST_MINI_OBJECT_REFS(GstQuery)
#undef KELVRA_GST_MINI_OBJECT_REFS

template <typename T>
class GstPtr {
public:
    GstPtr() = default;
    // Takes over a reference the caller owns (what a *_new, *_get_* or *_pop* function returned).
    explicit GstPtr(T* owned) noexcept : p_(owned) {}
    // Takes over a new object whose reference may still be floating (gst_element_factory_make,
    // gst_pipeline_new): the floating reference becomes ours.
    static GstPtr sink(T* floating) {
        return GstPtr(floating ? static_cast<T*>(gst_object_ref_sink(floating)) : nullptr);
    }
    // A reference of our own to an object someone else owns.
    static GstPtr ref(T* borrowed) { return GstPtr(borrowed ? GstRefs<T>::ref(borrowed) : nullptr); }

    GstPtr(const GstPtr&) = delete;
    GstPtr& operator=(const GstPtr&) = delete;
    GstPtr(GstPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    GstPtr& operator=(GstPtr&& other) noexcept {
        if (this != &other) reset(std::exchange(other.p_, nullptr));
        return *this;
    }
    ~GstPtr() { reset(); }

    T* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] T* release() noexcept { return std::exchange(p_, nullptr); }
    void reset(T* owned = nullptr) noexcept {
        if (T* old = std::exchange(p_, owned)) GstRefs<T>::unref(old);
    }
    // A new owned reference to the same object.
    GstPtr clone() const { return ref(p_); }

private:
    T* p_ = nullptr;
};

}  // namespace kelvra_media

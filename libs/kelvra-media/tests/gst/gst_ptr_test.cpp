// The owning pointer keeps GStreamer's reference counts straight: a floating element becomes ours,
// a borrowed one gains a reference, moves never drop one, release hands ours over.
#include <gtest/gtest.h>

#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/gst/init.hpp"

namespace {

using kelvra_media::GstPtr;

int refs(gpointer object) { return static_cast<int>(GST_OBJECT_REFCOUNT_VALUE(object)); }

TEST(GstPtr, ReferenceCountsStayStraight) {
    ASSERT_TRUE(kelvra_media::ensure_gst());
    auto owned = GstPtr<GstElement>::sink(gst_element_factory_make("fakesink", nullptr));
    ASSERT_TRUE(owned);
    EXPECT_FALSE(g_object_is_floating(owned.get()));
    EXPECT_EQ(refs(owned.get()), 1);

    // A weak reference tells when the object is finally freed.
    GWeakRef weak;
    g_weak_ref_init(&weak, owned.get());
    {
        GstPtr<GstElement> second = owned.clone();
        EXPECT_EQ(refs(owned.get()), 2);
        GstPtr<GstElement> moved = std::move(second);
        EXPECT_FALSE(second);
        EXPECT_EQ(refs(owned.get()), 2);
        moved = GstPtr<GstElement>::ref(owned.get());  // the old reference goes, a new one comes
        EXPECT_EQ(refs(owned.get()), 2);
    }
    EXPECT_EQ(refs(owned.get()), 1);

    GstElement* raw = owned.release();
    EXPECT_FALSE(owned);
    EXPECT_EQ(refs(raw), 1);
    GstPtr<GstElement> again(raw);
    again.reset();
    GObject* left = static_cast<GObject*>(g_weak_ref_get(&weak));
    EXPECT_EQ(left, nullptr) << "the last reference went with the pointer";
    if (left) g_object_unref(left);
    g_weak_ref_clear(&weak);
}

TEST(GstPtr, MiniObjectsUseTheirOwnCounts) {
    ASSERT_TRUE(kelvra_media::ensure_gst());
    GstPtr<GstCaps> caps(gst_caps_new_empty_simple("video/x-raw"));
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 1);
    {
        auto more = caps.clone();
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 2);
    }
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps.get()), 1);
    GstPtr<GstMessage> message(gst_message_new_eos(nullptr));
    EXPECT_EQ(GST_MESSAGE_TYPE(message.get()), GST_MESSAGE_EOS);
}

}  // namespace

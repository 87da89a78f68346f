/*
 * Builds a GStreamer pipeline from text, starts it and hands it blocks of samples. A successful
 * start gives the object two references, one to the pipeline and one to its source, which moves
 * transfer and release drops. Every failed step in start gives back what it had acquired before
 * returning the error.
 */
#include "engine/headphones.hpp"

#include <cstring>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

namespace kelvra_1::engine {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

void ensure_gst() {
    // The flag covers repeated and concurrent calls here; the inner check covers a GStreamer set
    // up elsewhere in the process.
    static std::once_flag once;
    std::call_once(once, [] {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    });
}

}  // namespace

std::string Headphones::description() {
    return fmt::format(
        "appsrc name=src is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! "
        "queue leaky=downstream max-size-time=200000000 ! audioconvert ! audioresample ! "
        "autoaudiosink sync=false",
        kRate, kChannels);
}

kelvra::Result<Headphones> Headphones::start() {
    ensure_gst();
    GError* err = nullptr;
    GstElement* element = gst_parse_launch(description().c_str(), &err);
    if (err) {
        std::string message = err->message;
        g_error_free(err);
        // The parser can report an error and still return a partly built element, which is owned
        // here.
        if (element) gst_object_unref(element);
        return kelvra::fail(std::move(message));
    }
    if (!element) return kelvra::fail("pipeline");
    if (!GST_IS_PIPELINE(element)) {
        gst_object_unref(element);
        return kelvra::fail("pipeline");
    }
    // The lookup returns a reference of its own, so the source is released separately from the
    // pipeline.
    GstElement* src = gst_bin_get_by_name(GST_BIN(element), "src");
    if (!src || !GST_IS_APP_SRC(src)) {
        if (src) gst_object_unref(src);
        gst_object_unref(element);
        return kelvra::fail("pipeline");
    }
    // Nobody reads this bus; letting it flush keeps its messages from piling up.
    GstBus* bus = gst_element_get_bus(element);

    if (gst_element_set_state(element, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        kelvra::Error error("Element failed to change its state");
        if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
            GError* why = nullptr;
            gst_message_parse_error(m, &why, nullptr);
            if (why) {
                error.chain.emplace_back(why->message);
                g_error_free(why);
            }
            gst_message_unref(m);
        }
        gst_object_unref(bus);
        gst_element_set_state(element, GST_STATE_NULL);
        gst_object_unref(src);
        gst_object_unref(element);
        return std::unexpected(std::move(error));
    }
    // Only after a successful start: a flushing bus discards messages, and the failure branch
    // above needs the error from it.
    gst_bus_set_flushing(bus, TRUE);
    gst_object_unref(bus);
    return Headphones(element, src);
}

Headphones::Headphones(Headphones&& other) noexcept
    : pipeline_(std::exchange(other.pipeline_, nullptr)), src_(std::exchange(other.src_, nullptr)) {}

Headphones& Headphones::operator=(Headphones&& other) noexcept {
    if (this != &other) {
        // Self-assignment is excluded first, since this would destroy the very pipeline about to
        // be taken over.
        release();
        pipeline_ = std::exchange(other.pipeline_, nullptr);
        src_ = std::exchange(other.src_, nullptr);
    }
    return *this;
}

Headphones::~Headphones() { release(); }

void Headphones::release() {
    if (src_) gst_object_unref(std::exchange(src_, nullptr));
    if (pipeline_) {
        // GStreamer requires an element to be in the NULL state before its last reference goes.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(std::exchange(pipeline_, nullptr));
    }
}

void Headphones::push(std::span<const float> samples) {
    // A moved-from object has no source, so pushing to it does nothing.
    if (!src_ || samples.empty()) return;
    const gsize bytes = samples.size_bytes();
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    if (!buffer) return;
    gst_buffer_fill(buffer, 0, samples.data(), bytes);
    // The push takes ownership of the buffer, so it is not released here; the samples were copied,
    // so the caller may reuse its own.
    gst_app_src_push_buffer(GST_APP_SRC(src_), buffer);
}

}  // namespace kelvra_1::engine

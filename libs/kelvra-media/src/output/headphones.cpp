/*
 * Plays interleaved stereo float samples on the system's default audio output through a small
 * GStreamer pipeline. `start` builds the pipeline from the text of `description`, sets it playing
 * and hands it with its `src` element to the returned object; `push` then feeds that element.
 * Destruction and move assignment both go through `release`, which stops the pipeline.
 */
#include "kelvra/media/output/headphones.hpp"

#include <utility>

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "kelvra/media/gst/init.hpp"

namespace kelvra_media::output {

namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;

}  // namespace

std::string Headphones::description() {
    // When the device falls behind, the leaky queue drops its oldest sound, so it holds at most
    // 200000000 ns, or 0.2 s, of delay.
    return fmt::format(
        "appsrc name=src is-live=true format=time do-timestamp=true "
        "caps=audio/x-raw,format=F32LE,rate={},channels={},layout=interleaved ! "
        "queue leaky=downstream max-size-time=200000000 ! audioconvert ! audioresample ! "
        "autoaudiosink sync=false",
        kRate, kChannels);
}

kelvra::Result<Headphones> Headphones::start(Stage* failed_at) {
    Stage ignored{};
    Stage& stage = failed_at ? *failed_at : ignored;
    // Written before each step, so after a failure the caller's `failed_at` names the step that
    // failed; after success it stays at `Play`.
    stage = Stage::Gst;
    if (auto gst = ensure_gst(); !gst) return std::unexpected(std::move(gst.error()).context("GStreamer"));
    stage = Stage::Parse;
    GError* err = nullptr;
    auto element = GstPtr<GstElement>::sink(gst_parse_launch(description().c_str(), &err));
    // Checked before the element, since the parser can report an error and still return one.
    if (err) {
        std::string message = err->message;
        g_error_free(err);
        return kelvra::fail(std::move(message));
    }
    stage = Stage::Pipeline;
    if (!element || !GST_IS_PIPELINE(element.get())) return kelvra::fail("pipeline");
    stage = Stage::Source;
    GstPtr<GstElement> src(gst_bin_get_by_name(GST_BIN(element.get()), "src"));
    if (!src || !GST_IS_APP_SRC(src.get())) return kelvra::fail("pipeline");
    stage = Stage::Play;
    GstPtr<GstBus> bus(gst_element_get_bus(element.get()));

    if (gst_element_set_state(element.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        kelvra::Error error("Element failed to change its state");
        // Read before the change to NULL, which flushes the pipeline's bus and would lose the
        // reason.
        if (GstPtr<GstMessage> m(gst_bus_pop_filtered(bus.get(), GST_MESSAGE_ERROR)); m) {
            GError* why = nullptr;
            gst_message_parse_error(m.get(), &why, nullptr);
            if (why) {
                error.chain.emplace_back(why->message);
                g_error_free(why);
            }
        }
        gst_element_set_state(element.get(), GST_STATE_NULL);
        return std::unexpected(std::move(error));
    }
    // Nobody reads this bus; letting it flush keeps its messages from piling up.
    gst_bus_set_flushing(bus.get(), TRUE);
    return Headphones(std::move(element), std::move(src));
}

Headphones& Headphones::operator=(Headphones&& other) noexcept {
    if (this != &other) {
        // The old pipeline must reach NULL before its last reference goes.
        release();
        pipeline_ = std::move(other.pipeline_);
        src_ = std::move(other.src_);
    }
    return *this;
}

Headphones::~Headphones() { release(); }

void Headphones::release() {
    src_.reset();
    if (pipeline_) {
        gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
        pipeline_.reset();
    }
}

void Headphones::push(std::span<const float> samples) {
    if (!src_ || samples.empty()) return;
    const gsize bytes = samples.size_bytes();
    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
    if (!buffer) return;
    // Copied, so the caller may reuse `samples` on return; 480 pairs take 3840 bytes.
    gst_buffer_fill(buffer, 0, samples.data(), bytes);
    // Takes ownership of the buffer, so it isn't unreferenced here.
    gst_app_src_push_buffer(GST_APP_SRC(src_.get()), buffer);
}

}  // namespace kelvra_media::output

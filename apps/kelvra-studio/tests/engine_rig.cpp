/*
 * Supplies engine tests with material and reads back what the engine made of it. A test can encode
 * a short clip, wrap it in an input configuration, and then poll that input's pipeline until it
 * settles in a state. For outputs, frames are pushed straight into the slots of the shared state
 * under its lock, taking the mixer's place, and the finished file is inspected by an external
 * tool. Clip failures are reported as test failures and the helper returns normally, so a caller
 * that needs the file finds out when it uses it.
 */
#include "engine_rig.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "kelvra/core/process.hpp"
#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/input/runtime.hpp"

namespace rig {

void make_clip(const fs::path& path, double secs) {
    // A test may make a clip before anything else has set up GStreamer, and parsing a pipeline
    // needs it initialised.
    if (!gst_is_initialized()) gst_init(nullptr, nullptr);
    // The buffer count sets the length: 2.0 s times 30 gives 60 frames. A key frame at least every
    // 10 frames leaves seek points a third of a second apart.
    std::string d = fmt::format(
        "videotestsrc num-buffers={} ! video/x-raw,width=160,height=90,framerate=30/1 ! "
        "x264enc speed-preset=ultrafast key-int-max=10 ! h264parse ! matroskamux ! filesink location=\"{}\"",
        static_cast<int>(secs * 30), path.string());
    GError* err = nullptr;
    GstElement* p = gst_parse_launch(d.c_str(), &err);
    if (err) {
        ADD_FAILURE() << err->message;
        g_error_free(err);
        // The parser can return a partly built pipeline along with an error, so both have to be
        // released.
        if (p) gst_object_unref(p);
        return;
    }
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(p);
    // End of stream is posted once the file sink has finished, so the clip is complete then. Null
    // means 20 s passed without an end or an error.
    GstMessage* m = gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND,
                                               static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    if (!m || GST_MESSAGE_TYPE(m) != GST_MESSAGE_EOS) ADD_FAILURE() << "the clip was not made";
    if (m) gst_message_unref(m);
    gst_object_unref(bus);
    // GStreamer requires an element to be in the NULL state before its last reference is dropped.
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(p);
}

InputConfig color(std::string name, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    return InputConfig::new_(std::move(name), SourceKind::Color{{r, g, b, 255}});
}

InputConfig file(std::string name, const fs::path& path, bool looping) {
    return InputConfig::new_(std::move(name), SourceKind::File{path, looping});
}

GstState state_of(kelvra_media::input::InputRuntime& runtime) {
    return runtime.with_pipeline([](GstElement* p) {
        if (!p) return GST_STATE_VOID_PENDING;
        GstState state = GST_STATE_VOID_PENDING;
        gst_element_get_state(p, &state, nullptr, 5 * GST_SECOND);
        return state;
    });
}

bool reaches(kelvra_media::input::InputRuntime& runtime, GstState state, std::chrono::milliseconds limit) {
    // One poll can itself wait up to 5 s inside state_of, so the call may run past its limit.
    return wait_until([&] { return state_of(runtime) == state; }, limit);
}

void push_paced(kelvra_1::engine::Shared& shared, std::uint32_t count) {
    const auto& v = shared.video;
    // Integer division: at 30 fps this is 2 * 1600 = 3200 floats. The rate must not be zero.
    std::vector<float> block(2 * (48000 / v.fps), 0.0f);
    auto period = std::chrono::nanoseconds(1'000'000'000 / v.fps);
    auto next = std::chrono::steady_clock::now();
    for (std::uint32_t i = 0; i < count; ++i) {
        // The lowest byte rises by 8 each frame while the next one falls, so neighbouring frames
        // differ: 0xff00ff00, then 0xff00f708. The pattern repeats after 32 frames.
        auto pixel = 0xff000000u | (i * 8u % 256u) | ((255u - i * 8u % 256u) << 8);
        auto frame = std::make_shared<const kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(v.width, v.height, pixel));
        {
            // The lock's scope ends before the sleep, so other threads can reach the outputs
            // between frames.
            auto outputs = shared.outputs.lock();
            for (auto& slot : *outputs) slot.output.push(frame, block);
        }
        // The deadline moves by whole periods from the start instead of from now, so time spent
        // pushing does not add up as drift.
        next += period;
        std::this_thread::sleep_until(next);
    }
}

Discovered discover(const fs::path& file) {
    kelvra::process::Options opt;
    opt.output = kelvra::process::Output::Capture;
    auto r = kelvra::process::run({"gst-discoverer-1.0", file.string()}, 20s, opt);
    if (!r) return {-1, r.error().text()};
    // A run that was cut off or killed also gives -1, so code 0 means the tool itself ended
    // normally.
    return {r->outcome == kelvra::process::Outcome::Exited ? r->code : -1, r->output};
}

}  // namespace rig

/*
 * Makes synthetic frames and a matching tone, feeds them to an Output and polls the status it
 * publishes. Picture and sound are both computed from an absolute frame number, so a caller that
 * continues with the next `first` gets one continuous sequence over several push calls. No state
 * is kept here between calls.
 */
#include "rig.hpp"

#include <cmath>
#include <thread>

#include <gst/gst.h>

namespace rig {

std::shared_ptr<const kelvra_media::frame::Frame> frame(std::uint32_t width, std::uint32_t height, std::uint64_t n) {
    auto f = std::make_shared<kelvra_media::frame::Frame>();
    f->width = width;
    f->height = height;
    f->data.resize(kelvra_media::frame::Frame::byte_len(width, height));
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = f->data.data() + std::size_t{y} * width * 4;
        for (std::uint32_t x = 0; x < width; ++x) {
            // The casts wrap at 256, which makes the picture scroll: at x = 250 and n = 2 this
            // byte is 258, stored as 2.
            row[x * 4 + 0] = static_cast<std::uint8_t>(x + n * 4);
            row[x * 4 + 1] = static_cast<std::uint8_t>(y + n * 2);
            row[x * 4 + 2] = static_cast<std::uint8_t>((x ^ y) + n);
            row[x * 4 + 3] = 255;
        }
    }
    return f;
}

std::vector<float> tone(std::uint64_t first, std::size_t pairs) {
    std::vector<float> s(pairs * 2);
    for (std::size_t i = 0; i < pairs; ++i) {
        // The phase comes from the absolute sample index, so the blocks of consecutive frames join
        // without a jump.
        float v = 0.3f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(first + i) / 48000.0));
        s[i * 2] = v;
        s[i * 2 + 1] = v;
    }
    return s;
}

void push_frames(out::Output& output, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                 std::uint64_t first, std::uint64_t count) {
    // Whole division: 30 fps gives 1600 pairs per frame. fps must not be zero, and a rate that
    // does not divide 48000 loses the remainder.
    std::size_t pairs = 48000 / fps;
    for (std::uint64_t n = first; n < first + count; ++n) output.push(frame(width, height, n), tone(n * pairs, pairs));
}

void push_paced(out::Output& output, std::uint32_t width, std::uint32_t height, std::uint32_t fps,
                std::uint64_t first, std::uint64_t count) {
    std::size_t pairs = 48000 / fps;
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < count; ++i) {
        // Each deadline counts from the start, so a slow push does not delay later frames; at 30
        // fps, i = 3 is due after 100000 µs.
        std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1000000 / fps));
        output.push(frame(width, height, first + i), tone((first + i) * pairs, pairs));
    }
}

out::OutputStatus wait_status(const out::SharedStatus& status, const std::function<bool(const out::OutputStatus&)>& pred,
                              std::chrono::milliseconds limit, std::vector<std::string>* seen) {
    auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto s = status.get();
        // Only consecutive repeats are merged, and a status shorter than one poll interval can be
        // missed.
        if (seen && (seen->empty() || seen->back() != out::status_name(s)))
            seen->emplace_back(out::status_name(s));
        // pred is tested before the time limit, so a timeout also returns a status and callers
        // must check it again.
        if (pred(s) || std::chrono::steady_clock::now() > end) return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool is_stopped(const out::OutputStatus& s) { return std::holds_alternative<out::Stopped>(s); }
bool is_failed(const out::OutputStatus& s) { return std::holds_alternative<out::Failed>(s); }
bool is_running(const out::OutputStatus& s) { return std::holds_alternative<out::Running>(s); }

int pipeline_state(GstElement* pipeline) {
    GstState state = GST_STATE_VOID_PENDING;
    gst_element_get_state(pipeline, &state, nullptr, 500 * GST_MSECOND);
    return state;
}

}  // namespace rig

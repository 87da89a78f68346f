/*
 * Holds the state an input shares between threads and the controls that act on it. start() hands
 * back a runtime even when the build fails; the failure is then kept as the input's error text.
 * Play, pause and seek reach the current pipeline through its slot, while steps travel through a
 * channel that a list loop has put in the command slot. The flag, channel and slots each guard
 * their value with a lock of their own, so build threads, list loops and the owner can meet there.
 */
#include "kelvra/media/input/runtime.hpp"

#include <algorithm>
#include <cmath>

#include "internal.hpp"
#include "kelvra/media/threads/threads.hpp"

namespace kelvra_media::input {

namespace {
std::atomic<std::size_t> g_threads{0};
}

std::size_t input_threads_running() { return g_threads.load(); }

bool spawn_counted(std::string_view name, std::move_only_function<void()> body) {
    // Counted before the spawn, so the total already includes a thread that has not begun to run;
    // a failed spawn takes the one back below.
    g_threads.fetch_add(1);
    auto started = threads::spawn(name, [body = std::move(body)]() mutable {
        struct Done {
            ~Done() { g_threads.fetch_sub(1); }
        } done;
        body();
        body = nullptr;  // what it holds goes before the thread counts as ended
    });
    if (!started) {
        g_threads.fetch_sub(1);
        kelvra::log::get(kLogTarget)->warn("{}", started.error());
    }
    return started.has_value();
}

// ---------------------------------------------------------------- small shared pieces

void StopFlag::raise() {
    {
        // Stored under the lock that sleep_for waits with. Outside it, a raise between the
        // sleeper's check and its wait would wake nobody, and the sleep would last its full time.
        std::lock_guard guard(lock_);
        raised_.store(true);
    }
    wake_.notify_all();
}

// True when the flag is up, at once if it already was; false when the whole time passed.
bool StopFlag::sleep_for(std::chrono::milliseconds d) const {
    std::unique_lock guard(lock_);
    return wake_.wait_for(guard, d, [this] { return raised_.load(); });
}

void StepChannel::send(std::int32_t step) {
    {
        std::lock_guard guard(lock_);
        if (closed_) return;
        steps_.push_back(step);
    }
    ready_.notify_one();
}

void StepChannel::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        // Steps still queued are dropped, so a receiver sees the close and no late step.
        steps_.clear();
    }
    ready_.notify_all();
}

// An empty result with closed false means the time ran out; with closed true it means the channel
// was closed.
std::optional<std::int32_t> StepChannel::receive_for(std::chrono::milliseconds d, bool& closed) {
    std::unique_lock guard(lock_);
    ready_.wait_for(guard, d, [this] { return closed_ || !steps_.empty(); });
    closed = closed_;
    if (closed_ || steps_.empty()) return std::nullopt;
    std::int32_t s = steps_.front();
    steps_.pop_front();
    return s;
}

std::optional<std::int32_t> StepChannel::try_receive() {
    std::lock_guard guard(lock_);
    if (closed_ || steps_.empty()) return std::nullopt;
    std::int32_t s = steps_.front();
    steps_.pop_front();
    return s;
}

void ErrorSlot::set(std::string text) {
    std::lock_guard guard(lock_);
    text_ = std::move(text);
}

void ErrorSlot::clear() {
    std::lock_guard guard(lock_);
    text_.reset();
}

std::optional<std::string> ErrorSlot::get() const {
    std::lock_guard guard(lock_);
    return text_;
}

void PipelineSlot::put(GstPtr<GstElement> pipeline) {
    {
        std::lock_guard guard(lock_);
        std::swap(pipeline_, pipeline);
    }
    // `pipeline` now holds the old one, released here outside the lock.
}

GstPtr<GstElement> PipelineSlot::take() {
    std::lock_guard guard(lock_);
    return std::move(pipeline_);
}

// Empties the slot only if it still holds this very pipeline, so a finished item cannot remove its
// successor. The reference is let go after the lock is released.
bool PipelineSlot::take_if(GstElement* pipeline) {
    GstPtr<GstElement> taken;
    {
        std::lock_guard guard(lock_);
        if (!pipeline_ || pipeline_.get() != pipeline) return false;
        taken = std::move(pipeline_);
    }
    return true;
}

bool PipelineSlot::empty() const {
    std::lock_guard guard(lock_);
    return !pipeline_;
}

// The previous channel is let go outside the lock and is not closed here; closing it is left to
// the loop that reads it or to the runtime's destructor.
void CommandSlot::set(std::shared_ptr<StepChannel> sender) {
    std::shared_ptr<StepChannel> old;
    {
        std::lock_guard guard(lock_);
        old = std::exchange(sender_, std::move(sender));
    }
}

std::shared_ptr<StepChannel> CommandSlot::get() const {
    std::lock_guard guard(lock_);
    return sender_;
}

// Adds queued samples, scaled by gain, to the mix and removes them from the queue; when the queue
// is short, the rest of the mix stays as it was. The peaks are those of this input alone, even
// indexes on the left and odd on the right: samples 0.5 and -0.8 at gain 0.5 return 0.25 and 0.4.
// It takes no lock itself; InputRuntime::mix_into holds the queue's.
std::pair<float, float> mix_into(sinks::AudioQueue& queue, std::span<float> mix, float gain) {
    const std::size_t n = std::min(queue.samples.size(), mix.size());
    float left = 0.0f, right = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        const float s = queue.samples[i] * gain;
        mix[i] += s;
        const float a = std::fabs(s);
        // A comparison with NaN is false, so NaN never raises a peak.
        float& peak = (i % 2 == 0) ? left : right;
        if (a > peak) peak = a;
    }
    queue.samples.erase(queue.samples.begin(), queue.samples.begin() + static_cast<std::ptrdiff_t>(n));
    return {left, right};
}

// ---------------------------------------------------------------- the runtime

InputRuntime::InputRuntime(std::uint32_t w, std::uint32_t h, bool stream)
    : stop(std::make_shared<StopFlag>()), width(w), height(h), is_stream(stream) {}

std::shared_ptr<InputRuntime> InputRuntime::start(const SourceKind& kind, std::uint32_t width, std::uint32_t height) {
    // Not make_shared: the sink callbacks' weak references would keep the whole record's memory alive.
    std::shared_ptr<InputRuntime> self(new InputRuntime(width, height, std::holds_alternative<SourceKind::Stream>(kind)));
    if (const auto* file = std::get_if<SourceKind::File>(&kind)) self->looping.store(file->looping);
    if (auto gst = ensure_gst(); !gst) {
        report_build_failure(*self, std::move(gst.error()).context("GStreamer"));
        return self;
    }

    if (builds_on_thread(kind)) {
        // The strong reference moves into build(), which can let it go while a list runs. The weak
        // one is left for reporting a failure, and only if the input still exists by then.
        std::weak_ptr<InputRuntime> weak = self;
        const bool started = spawn_counted("input-build", [strong = self, weak, kind]() mutable {
            auto result = build(std::move(strong), kind);
            if (!result)
                if (auto s = weak.lock()) report_build_failure(*s, result.error());
        });
        if (!started) report_build_failure(*self, kelvra::Error("could not start the input's thread"));
        return self;
    }
    if (auto result = build(self, kind); !result) report_build_failure(*self, result.error());
    return self;
}

void report_build_failure(InputRuntime& self, const kelvra::Error& error) {
    kelvra::log::get(kLogTarget)->warn("input failed: {:#}", error);
    self.error.set(error.text());
}

InputRuntime::~InputRuntime() {
    // Two kinds of waiters have to wake: raise() ends sleeps on the flag, close() ends a list
    // loop's wait for a step.
    stop->raise();
    if (auto sender = commands.get()) sender->close();
    if (auto p = pipeline.take()) {
        // The last reference may have dropped on one of this pipeline's streaming threads (a sink callback
        // that held the record for a moment); taking the pipeline down there would wait for that very
        // thread. A thread of its own does it instead.
        // Without a thread the pipeline is left as it is rather than risk waiting on ourselves.
        GstElement* raw = p.release();
        spawn_counted("input-reap", [raw] {
            GstPtr<GstElement> owned(raw);
            gst_element_set_state(owned.get(), GST_STATE_NULL);
        });
    }
}

void InputRuntime::play() {
    pipeline.with([this](GstElement* p) {
        if (p == nullptr) return;
        // A pipeline at its end would not start over from PLAYING alone, so it is rewound first.
        // The exchange clears the mark in the same step, and a second play() does not rewind
        // again.
        if (ended.exchange(false))
            gst_element_seek_simple(p, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
        gst_element_set_state(p, GST_STATE_PLAYING);
    });
}

void InputRuntime::pause() {
    pipeline.with([](GstElement* p) {
        if (p != nullptr) gst_element_set_state(p, GST_STATE_PAUSED);
    });
}

std::optional<Position> InputRuntime::position() {
    return pipeline.with([](GstElement* p) -> std::optional<Position> {
        if (p == nullptr) return std::nullopt;
        gint64 pos = -1, dur = -1;
        if (!gst_element_query_position(p, GST_FORMAT_TIME, &pos)) return std::nullopt;
        if (!gst_element_query_duration(p, GST_FORMAT_TIME, &dur)) return std::nullopt;
        // GST_CLOCK_TIME_NONE is -1 when read as a signed number, so an unknown position or
        // duration ends here as no position.
        if (!GST_CLOCK_TIME_IS_VALID(static_cast<GstClockTime>(pos)) ||
            !GST_CLOCK_TIME_IS_VALID(static_cast<GstClockTime>(dur)) || pos < 0 || dur < 0)
            return std::nullopt;
        return Position{std::chrono::nanoseconds(pos), std::chrono::nanoseconds(dur)};
    });
}

void InputRuntime::seek_fraction(float fraction) {
    // Without a known duration there is nothing to take a fraction of, and the call does nothing.
    auto known = position();
    if (!known) return;
    // std::clamp lets NaN through, and casting NaN to an integer is undefined, so it counts as 0.
    // For example 0.25 of an 8 second file seeks to 2,000,000,000 ns.
    float f = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    const double target = static_cast<double>(f) * static_cast<double>(known->duration.count());
    const gint64 at = target <= 0.0 ? 0 : static_cast<gint64>(static_cast<std::uint64_t>(target));
    // The slot may have been emptied since position() looked, so the pointer is checked again.
    pipeline.with([&](GstElement* p) {
        if (p == nullptr) return;
        // The seek leaves the end, so the next play() must go on from here instead of rewinding.
        ended.store(false);
        gst_element_seek_simple(p, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), at);
    });
}

void InputRuntime::step(std::int32_t n) {
    if (auto sender = commands.get()) sender->send(n);
}

void InputRuntime::shutdown() {
    // Must come before the pipeline is taken: a bus watch that restarts or pauses it during the
    // shutdown looks at the flag afterwards and sets it back to NULL.
    stop->raise();
    // Taken out first and set to NULL outside the slot's lock: the owner's thread is no streaming thread,
    // so it may wait for the pipeline here.
    if (auto p = pipeline.take()) gst_element_set_state(p.get(), GST_STATE_NULL);
}

std::pair<float, float> InputRuntime::mix_into(std::span<float> mix, float gain) {
    std::lock_guard guard(audio.lock);
    return input::mix_into(audio.queue, mix, gain);
}

void InputRuntime::drop_audio(std::size_t samples) {
    std::lock_guard guard(audio.lock);
    audio.queue.drop_front(samples);
}

std::size_t InputRuntime::queued_audio() const {
    std::lock_guard guard(audio.lock);
    return audio.queue.samples.size();
}

bool InputRuntime::playing() {
    return pipeline.with([](GstElement* p) {
        if (p == nullptr) return false;
        GstState state = GST_STATE_VOID_PENDING;
        // A timeout of 0 asks without waiting, so a pipeline still on its way to PLAYING counts as
        // not playing.
        gst_element_get_state(p, &state, nullptr, 0);
        return state == GST_STATE_PLAYING;
    });
}

}  // namespace kelvra_media::input

#pragma once
// One running input: a source kind built into a pipeline, a picture or a list loop, offering its newest
// picture and its queued sound to whoever mixes it, plus its last error and the control operations.
//
// Shared by std::shared_ptr between the owner and the threads that serve it. Sink callbacks and the bus
// watch hold weak references; every thread of the input ends once the stop flag is raised (shutdown,
// or the owner dropping the last reference). Each slot has its own lock and no operation holds two.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <gst/gst.h>

#include "kelvra/media/frame/frame.hpp"
#include "kelvra/media/gst/gst_ptr.hpp"
#include "kelvra/media/input/source_kind.hpp"
#include "kelvra/media/input/template_values.hpp"
#include "kelvra/media/sinks/audio_queue.hpp"
#include "kelvra/media/sinks/frame_slot.hpp"

namespace kelvra_media::input {

// The stop flag of one input, shared with each of its threads. Raising it wakes every sleeper at once.
class StopFlag {
public:
    void raise();
    bool raised() const { return raised_.load(); }
    // The flag itself, for code outside the runtime that polls a plain atomic.
    const std::atomic<bool>& flag() const { return raised_; }
    // Sleeps up to `d`; true when the flag is (or becomes) raised.
    bool sleep_for(std::chrono::milliseconds d) const;

private:
    std::atomic<bool> raised_{false};
    mutable std::mutex lock_;
    mutable std::condition_variable wake_;
};

// Steps for a list loop (+1 next item, -1 previous). Unbounded, so sending never blocks; once the loop
// has ended the channel is closed and further steps are dropped.
class StepChannel {
public:
    void send(std::int32_t step);
    void close();
    // A step, or none on time-out or when closed (`closed` says which).
    std::optional<std::int32_t> receive_for(std::chrono::milliseconds d, bool& closed);
    std::optional<std::int32_t> try_receive();

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<std::int32_t> steps_;
    bool closed_ = false;
};

// The input's last error: one line of text, or none.
class ErrorSlot {
public:
    void set(std::string text);
    void clear();
    std::optional<std::string> get() const;

private:
    mutable std::mutex lock_;
    std::optional<std::string> text_;
};

// The running pipeline, one owned reference. Control operations hold the lock across the state change,
// seek or query they issue.
class PipelineSlot {
public:
    // Takes over `pipeline`; the previous one is released after the lock is let go.
    void put(GstPtr<GstElement> pipeline);
    // Empties the slot and hands its reference to the caller (empty when the slot was).
    GstPtr<GstElement> take();
    // Empties the slot only while it still holds `pipeline`; true when it did.
    bool take_if(GstElement* pipeline);
    // Calls f(pipeline or null) under the lock. f must not call back into this slot.
    template <typename F>
    decltype(auto) with(F&& f) {
        std::lock_guard guard(lock_);
        return std::forward<F>(f)(pipeline_.get());
    }
    bool empty() const;

private:
    mutable std::mutex lock_;
    GstPtr<GstElement> pipeline_;
};

class CommandSlot {
public:
    // Replaces the sender (the old one is simply dropped).
    void set(std::shared_ptr<StepChannel> sender);
    std::shared_ptr<StepChannel> get() const;

private:
    mutable std::mutex lock_;
    std::shared_ptr<StepChannel> sender_;
};

struct Position {
    std::chrono::nanoseconds position{0};
    std::chrono::nanoseconds duration{0};
    bool operator==(const Position&) const = default;
};

// Adds the oldest queued samples times `gain` into `mix` (as many as both hold), removes them from the
// queue and returns the (left, right) peaks of what was added. Not-a-number samples are added but never
// raise a peak. The caller holds the queue's lock.
std::pair<float, float> mix_into(sinks::AudioQueue& queue, std::span<float> mix, float gain);

class InputRuntime : public std::enable_shared_from_this<InputRuntime> {
public:
    // Starts one input at a picture size. Never fails: a failed build leaves its text in `error`.
    // Kinds whose build may block (devices, streams, screen, system sound, lists, presentations, web pages)
    // build on a thread of their own and this returns at once.
    static std::shared_ptr<InputRuntime> start(const SourceKind& kind, std::uint32_t width, std::uint32_t height);

    InputRuntime(const InputRuntime&) = delete;
    InputRuntime& operator=(const InputRuntime&) = delete;
    // Does what shutdown does; the pipeline goes to NULL on a thread of its own, since the last reference
    // may drop on one of the pipeline's own streaming threads.
    ~InputRuntime();

    // ---- control
    // Restarts an ended input from its beginning, then plays.
    void play();
    void pause();
    // Seeks to a fraction (clamped to 0..1, not-a-number as 0) of the known duration; nothing without one.
    void seek_fraction(float fraction);
    std::optional<Position> position();
    // Moves a list input by `step` items; nothing for other inputs.
    void step(std::int32_t step);
    // Draws the simple title at the input's size and makes it the newest picture.
    void set_title(const TitleSpec& spec);
    // Loads the template and makes one still of it with these values the newest picture; a running
    // template animation draws these values from then on. A template that cannot be loaded changes nothing.
    void set_template_values(const std::filesystem::path& path, const std::map<std::string, std::string>& values);
    // Stops the input: raises the stop flag and takes the pipeline down. The last picture, the error, the
    // queued sound and the step sender stay. Harmless when repeated.
    void shutdown();

    // ---- reading, as the mixer and the owner do
    std::shared_ptr<const frame::Frame> newest_frame() const { return frame.get(); }
    // The end notice: true once per end.
    bool take_finished() { return finished.exchange(false); }
    // The pipeline's own error first, else what the owner reported.
    std::optional<std::string> error_text() const {
        auto own = error.get();
        return own ? own : owner_error.get();
    }
    // Locks the audio queue and mixes from it.
    std::pair<float, float> mix_into(std::span<float> mix, float gain);
    // Drops the oldest `samples` of queued sound (faded across the cut): sound of periods the consumer
    // gave up, or a backlog it holds down.
    void drop_audio(std::size_t samples);
    // Samples queued now.
    std::size_t queued_audio() const;
    // The pipeline's current state is PLAYING (asked without waiting).
    bool playing();
    // Owners that run their own side of an input report its failures here. Kept apart from the
    // pipeline's error, which the pipeline clears when it starts playing: that must not wipe them.
    void set_error(std::string text) { owner_error.set(std::move(text)); }
    const std::shared_ptr<StopFlag>& stop_flag() const { return stop; }
    // Calls f(pipeline or null) under the pipeline lock.
    template <typename F>
    decltype(auto) with_pipeline(F&& f) {
        return pipeline.with(std::forward<F>(f));
    }

    // ---- the record; every slot has its own lock, every flag is atomic
    ErrorSlot error;
    ErrorSlot owner_error;
    sinks::FrameSlot frame;
    PipelineSlot pipeline;
    sinks::AudioSlot audio;
    std::atomic<std::size_t> item{0};
    std::atomic<std::size_t> item_count{0};  // 0: not a list
    CommandSlot commands;
    TemplateValuesSlot template_values;  // what a template input's thread draws
    const std::shared_ptr<StopFlag> stop;
    const std::uint32_t width;
    const std::uint32_t height;
    std::atomic<bool> has_audio{false};  // set by the first sound buffer, never cleared
    std::atomic<bool> looping{false};    // a File input plays again from the start at its end
    std::atomic<bool> ended{false};      // a non-looping file stands at its end
    std::atomic<bool> finished{false};   // one-shot end notice, taken by take_finished
    const bool is_stream;

private:
    InputRuntime(std::uint32_t width, std::uint32_t height, bool is_stream);
};

// Threads of all inputs that are still running in this process (build threads, bus watches, list loops,
// pipeline reapers). For tests and diagnostics: it returns to its earlier value once stopped inputs
// have wound down.
std::size_t input_threads_running();

}  // namespace kelvra_media::input

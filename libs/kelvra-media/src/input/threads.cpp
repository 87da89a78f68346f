// The threads that serve an input: the bus watch of a pipeline it runs itself, and the list loops.
#include <chrono>

#include "internal.hpp"
#include "kelvra/media/input/picture.hpp"
#include "kelvra/media/picture/picture.hpp"

namespace kelvra_media::input {

namespace {

using namespace std::chrono_literals;

// gst_message_parse_error hands the GError over, so the text is copied out before it is freed
// here.
std::string message_text(GstMessage* msg) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    std::string text = err != nullptr && err->message != nullptr ? err->message : "unknown error";
    if (err != nullptr) g_error_free(err);
    return text;
}

// A state change the watch makes must not outlive a shutdown that raced it: the flag is raised before the
// pipeline is taken down, so looking again afterwards catches every order.
void set_state_unless_stopped(GstElement* p, GstState state, const StopFlag& stop) {
    gst_element_set_state(p, state);
    if (stop.raised()) gst_element_set_state(p, GST_STATE_NULL);
}

// The flush takes the pipeline out of its end-of-stream state so that data flows again.
void seek_to_start(GstElement* p) {
    gst_element_seek_simple(p, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
}

// What the bus watch works with. The stop flag and the bus are held strongly so the loop can wait
// on them when the input is gone; the input and its pipeline are held weakly so the watch never
// delays their end.
struct WatchState {
    std::weak_ptr<InputRuntime> runtime;
    std::shared_ptr<StopFlag> stop;
    GstPtr<GstBus> bus;
    GWeakRef pipeline;  // never keeps the pipeline alive
    bool is_stream = false;

    ~WatchState() { g_weak_ref_clear(&pipeline); }
    GstPtr<GstElement> pipeline_if_alive() {
        return GstPtr<GstElement>(static_cast<GstElement*>(g_weak_ref_get(&pipeline)));
    }
};

// Wakes at least every 200 ms to look at the flag. The input is locked for handling one message at
// a time; a message that finds it gone ends the watch.
void bus_watch(WatchState& w) {
    while (!w.stop->raised()) {
        GstPtr<GstMessage> msg(gst_bus_timed_pop(w.bus.get(), 200 * GST_MSECOND));
        if (!msg) continue;
        auto self = w.runtime.lock();
        if (!self) return;
        switch (GST_MESSAGE_TYPE(msg.get())) {
            case GST_MESSAGE_EOS: {
                auto p = w.pipeline_if_alive();
                if (!p) break;
                if (w.is_stream) {
                    // A stream that ends reconnects from scratch a moment later.
                    gst_element_set_state(p.get(), GST_STATE_NULL);
                    // The owner may drop the input during the pause. Its destructor then raises
                    // the flag, sleep_for returns true and nothing is restarted.
                    self.reset();
                    if (!w.stop->sleep_for(1000ms)) set_state_unless_stopped(p.get(), GST_STATE_PLAYING, *w.stop);
                } else if (self->looping.load()) {
                    seek_to_start(p.get());
                } else {
                    // The ended mark set next makes a later play() rewind before it starts.
                    set_state_unless_stopped(p.get(), GST_STATE_PAUSED, *w.stop);
                    self->ended.store(true);
                    self->finished.store(true);
                }
                break;
            }
            case GST_MESSAGE_ERROR: {
                self->error.set(message_text(msg.get()));
                // Only streams are restarted after an error; for other sources the text is kept
                // and the pipeline is left alone.
                if (!w.is_stream) break;
                auto p = w.pipeline_if_alive();
                if (!p) break;
                gst_element_set_state(p.get(), GST_STATE_NULL);
                // Not holding the input while waiting: its owner may drop it meanwhile.
                self.reset();
                if (!w.stop->sleep_for(3000ms)) set_state_unless_stopped(p.get(), GST_STATE_PLAYING, *w.stop);
                break;
            }
            // The elements inside post their own state changes to this bus too. Only the pipeline
            // itself reaching PLAYING clears the error.
            case GST_MESSAGE_STATE_CHANGED: {
                GstState old_state, new_state, pending;
                gst_message_parse_state_changed(msg.get(), &old_state, &new_state, &pending);
                if (new_state != GST_STATE_PLAYING) break;
                auto p = w.pipeline_if_alive();
                if (p && GST_MESSAGE_SRC(msg.get()) == GST_OBJECT(p.get())) self->error.clear();
                break;
            }
            default: break;
        }
    }
}

}  // namespace

// The input must already be owned by a shared_ptr: otherwise weak_from_this() is empty and the
// watch would end at its first message.
void watch(InputRuntime& self, GstElement* pipeline) {
    auto w = std::make_shared<WatchState>();
    w->runtime = self.weak_from_this();
    w->stop = self.stop;
    w->bus.reset(gst_element_get_bus(pipeline));
    w->is_stream = self.is_stream;
    // A GWeakRef is registered by its address, so the record must stay where it is from here on;
    // the thread therefore shares it through a shared_ptr.
    g_weak_ref_init(&w->pipeline, pipeline);
    spawn_counted("input-bus", [w] { bus_watch(*w); });
}

// ---------------------------------------------------------------- list loops

namespace {

// What ended one item: a step command, or the item's own end.
struct ItemEnd {
    // Relative to the current item, so -1 is the one before. Empty with stopped false means go on
    // to the next item.
    std::optional<std::int64_t> move;
    bool stopped = false;
};

// Waits up to `d` for a step, in slices that look at the stop flag.
ItemEnd wait_for_step(StepChannel& channel, const StopFlag& stop, std::chrono::milliseconds d,
                      std::chrono::milliseconds slice) {
    // Fixed once, so the slices cannot add up past the whole time. What is left is cut to whole
    // milliseconds and raised by one: 0.4 ms becomes 1 ms rather than 0, which would make the loop
    // spin.
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (!stop.raised()) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return {};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms;
        bool closed = false;
        if (auto step = channel.receive_for(std::min(left, slice), closed)) return {*step, false};
        if (closed) return {std::nullopt, true};
    }
    return {std::nullopt, true};
}

ItemEnd show_picture_item(const std::weak_ptr<InputRuntime>& weak, StepChannel& channel, const StopFlag& stop,
                          const std::filesystem::path& path, std::chrono::milliseconds d) {
    {
        // The strong reference ends with this block, before the wait, so the input can go away
        // while the picture stands. A picture that fails to load leaves the last frame in place
        // and still takes its full time.
        auto self = weak.lock();
        if (!self) return {std::nullopt, true};
        auto picture = load_picture(path, self->width, self->height);
        if (picture) self->frame.put(std::make_shared<const frame::Frame>(std::move(*picture)));
        else self->error.set(picture.error().text());
    }
    return wait_for_step(channel, stop, d, 100ms);
}

// Plays one file to its end on the calling thread and reads the bus itself instead of starting
// watch(), because the list has to know when the item is over. While the file plays it holds the
// pipeline but not the input.
ItemEnd play_video_item(const std::weak_ptr<InputRuntime>& weak, StepChannel& channel, const StopFlag& stop,
                        const std::filesystem::path& path) {
    GstPtr<GstElement> p;
    {
        auto self = weak.lock();
        if (!self) return {std::nullopt, true};
        auto started = [&]() -> kelvra::Result<GstPtr<GstElement>> {
            auto uri = file_uri(path);
            if (!uri) return std::unexpected(uri.error());
            auto playbin = make_playbin(*self, *uri);
            if (!playbin) return playbin;
            if (gst_element_set_state(playbin->get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
                // GStreamer wants an element in NULL before its last reference goes, also after a
                // failed start.
                gst_element_set_state(playbin->get(), GST_STATE_NULL);
                return kelvra::fail(std::string(kStateChangeFailed));
            }
            return playbin;
        }();
        if (!started) {
            self->error.set(started.error().text());
            self.reset();
            // The half second keeps a list of unplayable files from racing round. sleep_for
            // returns true only on a stop, so its result serves directly as stopped; otherwise the
            // list moves on.
            return {std::nullopt, stop.sleep_for(500ms)};
        }
        p = std::move(*started);
        // The slot gets its own reference, so play, pause and seeks act on the current item.
        self->pipeline.put(p.clone());
    }
    GstPtr<GstBus> bus(gst_element_get_bus(p.get()));
    ItemEnd end;
    while (true) {
        // A shutdown may have emptied the slot just before this pipeline was put there. The flag
        // still ends the loop, and the pipeline is set to NULL below.
        if (stop.raised()) {
            end.stopped = true;
            break;
        }
        if (auto step = channel.try_receive()) {
            end.move = *step;
            break;
        }
        // The wait is short so that the flag and the steps are looked at about every 100 ms. The
        // filtered pop discards messages of other kinds, and an error ends the item just as its
        // normal end does.
        GstPtr<GstMessage> msg(gst_bus_timed_pop_filtered(bus.get(), 100 * GST_MSECOND,
                                                          GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (!msg) continue;
        if (GST_MESSAGE_TYPE(msg.get()) == GST_MESSAGE_ERROR)
            if (auto self = weak.lock()) self->error.set(message_text(msg.get()));
        break;
    }
    gst_element_set_state(p.get(), GST_STATE_NULL);
    // A finished item leaves the slot too, or a later play would restart it over the next pictures.
    if (auto self = weak.lock()) self->pipeline.take_if(p.get());
    return end;
}

// Brings any position into 0 to count - 1. The remainder keeps its sign in C++, so -1 with 5 items
// becomes (-1 + 5) % 5 = 4. The count must not be 0; run_playlist returns earlier for an empty
// list.
std::int64_t wrap(std::int64_t p, std::size_t count) {
    const auto n = static_cast<std::int64_t>(count);
    return ((p % n) + n) % n;
}

}  // namespace

kelvra::Result<void> run_playlist(std::weak_ptr<InputRuntime> weak, std::vector<std::filesystem::path> items,
                                  std::uint32_t image_secs, bool looping) {
    auto channel = std::make_shared<StepChannel>();
    std::shared_ptr<StopFlag> stop;
    {
        auto self = weak.lock();
        if (!self) return {};
        self->commands.set(channel);
        self->item_count.store(items.size());
        stop = self->stop;
    }
    // Closes the channel on every way out, so later steps are dropped instead of piling up for a
    // loop that has ended.
    struct Close {
        StepChannel& c;
        ~Close() { c.close(); }
    } close{*channel};
    if (items.empty() || stop->raised()) return {};

    // At least one second, or a setting of 0 would flip through the pictures without a pause.
    const std::chrono::milliseconds d = std::chrono::seconds(std::max<std::uint32_t>(image_secs, 1));
    const std::size_t n = items.size();
    // Left unwrapped, since steps may carry it past either end; only the index made from it is
    // wrapped. With 3 items, -1 shows item 2.
    std::int64_t p = 0;
    while (!stop->raised()) {
        const auto i = static_cast<std::size_t>(wrap(p, n));
        if (auto self = weak.lock()) self->item.store(i);
        else return {};

        ItemEnd end = picture::is_picture_path(items[i]) ? show_picture_item(weak, *channel, *stop, items[i], d)
                                                : play_video_item(weak, *channel, *stop, items[i]);
        if (end.stopped) break;
        if (end.move) {
            p += *end.move;
            continue;
        }
        p += 1;
        // A looping list just counts on, and wrap() brings it round to the first item.
        if (looping || p < static_cast<std::int64_t>(n)) continue;

        // The end of a list that does not loop: stand on the last item until told to move.
        if (auto self = weak.lock()) self->finished.store(true);
        else return {};
        std::optional<std::int32_t> step;
        while (!stop->raised() && !step) {
            bool closed = false;
            step = channel->receive_for(100ms, closed);
            if (closed) return {};
        }
        // The step counts from the last item: with 4 items, -1 goes to item 2, and +1 gives 4,
        // which wraps to item 0.
        if (step) p = static_cast<std::int64_t>(n) - 1 + *step;
    }
    return {};
}

// Unlike the playlist, slides have no time of their own and do not wrap: a slide stands until a
// step moves it, and the ends hold.
kelvra::Result<void> run_slides(std::weak_ptr<InputRuntime> weak, std::vector<std::filesystem::path> slides) {
    auto channel = std::make_shared<StepChannel>();
    std::shared_ptr<StopFlag> stop;
    {
        auto self = weak.lock();
        if (!self) return {};
        self->commands.set(channel);
        self->item_count.store(slides.size());
        stop = self->stop;
    }
    struct Close {
        StepChannel& c;
        ~Close() { c.close(); }
    } close{*channel};
    if (slides.empty() || stop->raised()) return {};

    const auto last = static_cast<std::int64_t>(slides.size()) - 1;
    std::int64_t r = 0;
    std::optional<std::int64_t> shown;
    for (;;) {
        // An empty shown differs from any position, so the first slide is drawn without a step.
        if (shown != r) {
            auto self = weak.lock();
            if (!self) return {};
            self->item.store(static_cast<std::size_t>(r));
            auto picture = load_picture(slides[static_cast<std::size_t>(r)], self->width, self->height);
            if (picture) self->frame.put(std::make_shared<const frame::Frame>(std::move(*picture)));
            else self->error.set(picture.error().text());
            // Set after a failed load too, or the same broken slide would be read again on each
            // pass.
            shown = r;
        }
        bool closed = false;
        auto step = channel->receive_for(200ms, closed);
        if (closed) break;
        // With 10 slides, +5 from index 7 stops at 9. A step that changes nothing at either end
        // causes no new load.
        if (step) r = std::clamp<std::int64_t>(r + *step, 0, last);
        if (stop->raised()) break;
    }
    return {};
}

}  // namespace kelvra_media::input

// kelvra-replay-probe: builds a replay engine from its settings JSON, runs a script of engine calls
// with waits counted in ticks, and prints one JSON line per step. Test rig only.
//
//   kelvra-replay-probe --settings '{"width":1280,"height":720}' --script '[
//       {"call":"add_camera","name":"A","kind":"TestPattern"},
//       {"call":"wait","ticks":30},
//       {"call":"holes","camera":2}]'
//
// Each line is {"step": <n>, "call": <name>, ...what the call gives}; a step that cannot run prints
// {"step": <n>, "call": <name>, "error": <text>} and ends the script with exit code 1. With
// --hold-clock the engine is made without its clock, which a "start_clock" step starts: cameras added
// before it are warmed up first, so they deliver from tick 0 on.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <CLI/CLI.hpp>
#include <gst/gst.h>
#include <nlohmann/json.hpp>

#include "kelvra/core/log.hpp"
#include "kelvra/json/json.hpp"
#include "kelvra/media/output/output.hpp"
#include "replay/decoder.hpp"
#include "replay/engine.hpp"

namespace {

using nlohmann::json;
using namespace kelvra_3::replay;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// No step waits longer than this for the engine.
constexpr auto kStepLimit = std::chrono::seconds(30);

// Carries the text for a step's "error" field. main catches this type around each step, so a
// helper ends the script with a printed line by throwing it.
struct StepError {
    std::string text;
};

// Reads a required field. A missing name and a value of the wrong type both become a StepError
// that names the field, so callers need no check of their own.
template <class T>
T arg(const json& step, const char* name) {
    if (!step.contains(name)) throw StepError{fmt::format("missing \"{}\"", name)};
    try {
        return step.at(name).get<T>();
    } catch (const json::exception& e) {
        throw StepError{fmt::format("\"{}\": {}", name, e.what())};
    }
}

// The fallback stands in only for an absent field. One that is present with the wrong type, null
// for a number included, still fails the step through arg.
template <class T>
T arg_or(const json& step, const char* name, T fallback) {
    return step.contains(name) ? arg<T>(step, name) : fallback;
}

// Turns the value back into text because kelvra::json::read parses from a string. Its error is
// prefixed with `what`, so the printed line says which field was refused.
template <class T>
T read_value(const json& value, const char* what) {
    auto read = kelvra::json::read<T>(value.dump());
    if (!read) throw StepError{fmt::format("{}: {}", what, read.error().text())};
    return *read;
}

// Polls `done` every millisecond until it holds; fails the step after the limit.
void wait_for(const char* what, const std::function<bool()>& done) {
    const auto until = Clock::now() + kStepLimit;
    // The condition is tested before the limit, so one that already holds costs no sleep. Locks
    // taken inside `done` are released when it returns, which leaves the engine free to work
    // during the pause.
    while (!done()) {
        if (Clock::now() > until) throw StepError{fmt::format("timed out waiting for {}", what)};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// An empty frame becomes null, which keeps "no picture" apart from a picture of some size.
json size_of(const FrameRef& frame) {
    if (!frame) return nullptr;
    return json::array({frame->width, frame->height});
}

// Takes four bytes per pixel and ignores the fourth. The bound i + 3 < size keeps an incomplete
// last pixel from being read, and a frame with no data counts as black.
bool all_black(const FrameRef& frame) {
    for (std::size_t i = 0; i + 3 < frame->data.size(); i += 4)
        if (frame->data[i] || frame->data[i + 1] || frame->data[i + 2]) return false;
    return true;
}

// Hands out shared ownership, so the store stays valid for the calling step even if the camera is
// removed meanwhile. An unknown id ends the script.
std::shared_ptr<kelvra_3::store::CameraStore> store_of(const ReplayEngine& engine, std::uint64_t camera) {
    for (const auto& c : engine.camera_snapshot())
        if (c.id == camera) return c.store;
    throw StepError{fmt::format("no camera {}", camera)};
}

json camera_list(const ReplayEngine& engine) {
    json out = json::array();
    for (const auto& c : engine.cameras()) {
        out.push_back({{"id", c.id}, {"name", c.name}, {"sound", c.sound}});
        // Both branches are wrapped in json because the conditional operator needs one common
        // type. A camera without a status shows null.
        out.back()["status"] = c.status ? json(*c.status) : json(nullptr);
    }
    return out;
}

// Camera ids become strings, since JSON object keys must be. A camera whose frame is missing is
// listed with size null and black true, so "black": false proves that a picture was there.
json monitor_of(const Monitor& m) {
    json cameras = json::object(), levels = json::object();
    for (const auto& [id, frame] : m.cameras)
        cameras[std::to_string(id)] = {{"size", size_of(frame)}, {"black", !frame || all_black(frame)}};
    for (const auto& [id, level] : m.levels) levels[std::to_string(id)] = level;
    json channels = json::array();
    for (const auto& frame : m.channels) channels.push_back(size_of(frame));
    return {{"seq", m.seq},
            {"cameras", cameras},
            {"levels", levels},
            {"channels", channels},
            {"channel_levels", json::array({m.channel_levels[0], m.channel_levels[1]})}};
}

// Maps the "call" names of a script to member functions working on one engine. It holds the engine
// by reference and may own a running SRT receiver, so it has to be destroyed before the engine;
// main gets this by declaring it second.
class Probe {
public:
    explicit Probe(ReplayEngine& engine) : engine_(engine) {}

    json run(const std::string& call, const json& step) {
        auto it = calls_.find(call);
        // A step that is no object, or has no "call", arrives here with an empty name and fails
        // the same way as a misspelt one.
        if (it == calls_.end()) throw StepError{"unknown call"};
        return (this->*(it->second))(step);
    }

private:
    Shared& shared() { return *engine_.shared(); }
    // A momentary value, as the clock runs on while a step works. Steps that derive several
    // numbers from the head read it once and keep it, so that their bounds fit together.
    std::uint64_t head() { return shared().head.load(); }

    json add_camera(const json& step) {
        // "kind" goes through the JSON reader for source kinds, so a script may give a plain name
        // such as "TestPattern" or an object with parameters.
        auto id = engine_.add_camera(arg<std::string>(step, "name"), read_value<kelvra_media::input::SourceKind>(step.at("kind"), "kind"));
        return {{"id", id ? json(*id) : json(nullptr)}};
    }
    json remove_camera(const json& step) {
        engine_.remove_camera(arg<std::uint64_t>(step, "id"));
        return json::object();
    }
    json select_camera(const json& step) {
        engine_.select_camera(arg<std::size_t>(step, "channel"), arg<std::uint64_t>(step, "id"));
        return json::object();
    }
    json cameras(const json&) { return {{"cameras", camera_list(engine_)}}; }
    // Reports the channel from one PlayState taken at the start. The camera and the playlist are
    // optional, and either one shows as null when unset.
    json channel(const json& step) {
        PlayState s = engine_.play_state(arg<std::size_t>(step, "channel"));
        return {{"camera", s.camera ? json(*s.camera) : json(nullptr)},
                {"live", s.live},
                {"playing", s.playing},
                {"position", s.position},
                {"speed", s.speed},
                {"playlist_index", s.playlist ? json(s.playlist->index) : json(nullptr)}};
    }

    // Waits until every camera's input has given a picture, and those listed in "sound" sound too,
    // then starts the clock.
    json start_clock(const json& step) {
        // Ids of the cameras that must have sound before the clock starts. A silent source must be
        // left out, or the step runs into the limit. An id that matches no camera is ignored,
        // because only the cameras present are checked.
        const auto sound = arg_or<std::vector<std::uint64_t>>(step, "sound", {});
        wait_for("the cameras", [&] {
            // Locked afresh on each poll and released on return, so the list isn't held during the
            // sleep. With no cameras the loop is skipped and the clock starts at once.
            auto cameras = shared().cameras.lock();
            for (const auto& c : *cameras) {
                if (!c.input || !c.input->newest_frame()) return false;
                if (std::ranges::find(sound, c.id) != sound.end() && !c.input->has_audio.load()) return false;
            }
            return true;
        });
        engine_.start_clock();
        // The clock is already running here, so the head may have moved past 0.
        return {{"head", head()}};
    }

    // {"ticks": n}: n more ticks begun; {"until_head": n}: the head reaches n.
    json wait(const json& step) {
        // The target is fixed before waiting: at head 12, "ticks": 30 waits for 42. "until_head"
        // wins if both are given, and one already reached returns at once. The step limit still
        // applies, so at 30 ticks a second about 900 ticks is the most one step can cover.
        const std::uint64_t until = step.contains("until_head") ? arg<std::uint64_t>(step, "until_head")
                                                                : head() + arg<std::uint64_t>(step, "ticks");
        wait_for("the ticks", [&] { return head() >= until; });
        // Read again, so it can be larger than the target when the engine moved on between two
        // polls.
        return {{"head", head()}};
    }

    // Waits until the camera shows a status.
    json wait_status(const json& step) {
        const auto id = arg<std::uint64_t>(step, "camera");
        // An id that isn't listed counts as "not yet", so a wrong id shows up as a timeout and not
        // as an unknown camera.
        wait_for("a camera status", [&] {
            for (const auto& c : engine_.cameras())
                if (c.id == id) return c.status.has_value();
            return false;
        });
        return {{"cameras", camera_list(engine_)}};
    }

    // The lock is a temporary that lives to the end of the whole expression, so the monitor stays
    // locked while monitor_of reads it and all the fields belong to the same state.
    json monitor(const json&) { return monitor_of(*shared().monitor.lock()); }

    // Watches the monitor for `ticks` ticks and lists the sequence numbers at which the camera
    // previews were replaced.
    json previews(const json& step) {
        const auto ticks = arg<std::uint64_t>(step, "ticks");
        json seqs = json::array();
        // The first camera's preview stands for all of them. Its address serves only as an
        // identity to compare and is never dereferenced.
        auto first_preview = [](const Monitor& m) -> const void* {
            return m.cameras.empty() ? nullptr : m.cameras.begin()->second.get();
        };
        const void* last = nullptr;
        std::uint64_t first = 0, seen = 0;
        {
            auto m = shared().monitor.lock();
            last = first_preview(*m);
            first = seen = m->seq;
        }
        wait_for("the previews", [&] {
            auto m = shared().monitor.lock();
            // Looks at a sequence number once. Several polls fall within one tick, and without
            // this check they would be handled as new ticks.
            if (m->seq == seen) return false;
            seen = m->seq;
            const void* now = first_preview(*m);
            // A preview that vanishes isn't counted, but `last` still becomes null, so the next
            // real one is recorded as a replacement.
            if (now != last && now) seqs.push_back(m->seq);
            last = now;
            // Starting at sequence number 10 with 12 ticks, the watch ends at 22. With a new
            // preview every third tick from 10 on, it lists 13, 16, 19 and 22.
            return m->seq >= first + ticks;
        });
        return {{"replaced_at", seqs}};
    }

    // Writes the records of [first, last] that the store holds under their own index to
    // <dir>/<index>.jpg (track 0) or .pcm (track 1). `last` defaults to three ticks behind the head,
    // which every encoder has filed by then.
    json dump(const json& step) {
        auto store = store_of(engine_, arg<std::uint64_t>(step, "camera"));
        const auto track = arg<std::uint8_t>(step, "track");
        const fs::path dir = arg<std::string>(step, "dir");
        const std::uint64_t h = head();
        // At head 48 the default is index 45; a head below 3 gives 0 instead of wrapping around.
        // As `first` defaults to `last`, a step without bounds looks at a single record.
        const std::uint64_t last = arg_or<std::uint64_t>(step, "last", h >= 3 ? h - 3 : 0);
        const std::uint64_t first = arg_or<std::uint64_t>(step, "first", last);
        std::error_code ec;
        fs::create_directories(dir, ec);
        json written = json::array();
        // Starts out empty, so the first index has nothing to be compared with and is written even
        // if its picture repeats the one before the range.
        kelvra_3::store::Bytes previous;
        for (std::uint64_t i = first; i <= last; ++i) {
            auto bytes = store->get(track, i);
            // A picture that is missing reads as the one before it: not its own record.
            if (bytes && bytes != previous) {
                // The stream is a temporary, closed at the end of the statement, so the file is
                // complete before its index is listed.
                std::ofstream(dir / fmt::format("{}.{}", i, track == 0 ? "jpg" : "pcm"), std::ios::binary)
                    .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
                written.push_back(i);
            }
            // Updated for an empty result too, so the first record after a gap is written.
            previous = bytes;
        }
        return {{"written", written}, {"head", h}};
    }

    // Counts the pictures in [2, newest − 3] that are not the camera's own record for that tick.
    json holes(const json& step) {
        auto store = store_of(engine_, arg<std::uint64_t>(step, "camera"));
        const std::uint64_t h = head();
        const std::uint64_t newest = h > 0 ? h - 1 : 0;
        // At head 46 the newest tick begun is 45 and the range is 2 to 42, which makes 41
        // pictures. The last three are left out because they may not be filed yet.
        const std::uint64_t from = 2, to = newest >= 3 ? newest - 3 : 0;
        std::uint64_t holes = 0;
        // Index 1 is the baseline that lets a repeat at index 2 be noticed.
        kelvra_3::store::Bytes previous = store->get(0, from - 1);
        // With a head below 6, `to` is less than 2, so nothing is examined and the count is 0. A
        // caller should check the span before relying on "holes": 0.
        for (std::uint64_t i = from; i <= to; ++i) {
            auto bytes = store->get(0, i);
            // Both an absent picture and one equal to its predecessor count, because the store
            // answers for a missing picture with the one before it.
            if (!bytes || bytes == previous) ++holes;
            previous = bytes;
        }
        return {{"from", from}, {"to", to}, {"holes", holes}};
    }

    // The camera's stored sound: the first and last index holding a block, the sizes seen, the count.
    json sound(const json& step) {
        auto store = store_of(engine_, arg<std::uint64_t>(step, "camera"));
        const std::uint64_t h = head();
        json first = nullptr, last = nullptr, sizes = json::array();
        std::uint64_t count = 0;
        // Goes through every index up to the head and skips the empty ones. A count smaller than
        // last - first + 1 therefore means gaps inside the stored sound.
        for (std::uint64_t i = 0; i <= h; ++i) {
            auto bytes = store->get(1, i);
            if (!bytes) continue;
            if (first.is_null()) first = i;
            last = i;
            ++count;
            // Keeps each size once, in order of first appearance, so blocks of uniform length give
            // a list with one entry.
            if (std::find(sizes.begin(), sizes.end(), json(bytes->size())) == sizes.end()) sizes.push_back(bytes->size());
        }
        return {{"first", first}, {"last", last}, {"count", count}, {"sizes", sizes}, {"head", h}};
    }

    // {"channel": c, "url": u} streams, {"channel": c, "path": p} records an MP4.
    json start_output(const json& step) {
        namespace out = kelvra_media::output;
        out::OutputTarget target;
        // "url" wins if both are given; "path" is required only without it.
        if (step.contains("url")) target = out::Stream{arg<std::string>(step, "url"), ""};
        else target = out::Record{arg<std::string>(step, "path"), out::Container::Mp4};
        auto id = engine_.start_output(arg<std::size_t>(step, "channel"), std::move(target));
        // A refused start is a result of the step and not a StepError, so the script goes on and
        // can test the refusal along with what follows it.
        if (!id) return {{"failed", id.error().text()}};
        return {{"id", *id}};
    }
    // Only asks for the stop. The output can still be listed as "Stopping" afterwards, so a script
    // that needs it gone follows up with wait_output and "dropped".
    json stop_output(const json& step) {
        engine_.stop_output(arg<std::uint64_t>(step, "id"));
        return json::object();
    }
    static json output_list(const std::vector<OutputInfo>& list) {
        json out = json::array();
        for (const auto& o : list) out.push_back({{"id", o.id}, {"status", kelvra_media::output::status_name(o.status)}});
        return out;
    }
    json outputs(const json&) { return {{"outputs", output_list(engine_.outputs())}}; }
    // Waits until the output has the named status, or, with "dropped", is no longer listed.
    json wait_output(const json& step) {
        const auto id = arg<std::uint64_t>(step, "id");
        const auto want = arg<std::string>(step, "status");
        json last;
        wait_for("an output status", [&] {
            // Kept outside the lambda so that the printed list is the one that met the condition,
            // not a later one.
            last = output_list(engine_.outputs());
            for (const auto& o : last)
                if (o["id"] == id) return o["status"] == want;
            // Reached only when the id isn't listed. "dropped" thus also holds for an id that
            // never existed, while any other status keeps polling until the limit.
            return want == "dropped";
        });
        return {{"outputs", last}};
    }
    json listen(const json& step) {
        auto done = engine_.listen(arg<bool>(step, "on"), arg<std::size_t>(step, "channel"));
        // Asked after the call whether or not it succeeded, so a line with "failed" still shows
        // which channel is being listened to, or null.
        auto now = engine_.listening();
        json line = {{"listening", now ? json(*now) : json(nullptr)}};
        if (!done) line["failed"] = done.error().text();
        return line;
    }

    // Sets fields of a channel's state directly: "live", "playing", "smooth", "quad", "speed",
    // "target", "camera", and "back" (the position that many ticks behind the head, in the buffer).
    json set_channel(const json& step) {
        const std::uint64_t h = head();
        // Held until the step returns, so anyone taking the same lock finds the fields changed
        // together and never half of them.
        auto state = shared().channel(arg<std::size_t>(step, "channel")).lock();
        if (step.contains("back")) {
            // The position is meant as an index in the buffer, so the source is switched to it and
            // a playlist in progress is dropped first.
            state->source = Buffer{};
            state->playlist.reset();
            const auto back = arg<std::uint64_t>(step, "back");
            // At head 60, "back": 45 gives position 15. Reaching further back than the head gives
            // 0, as the unsigned subtraction would wrap.
            state->position = static_cast<double>(h > back ? h - back : 0);
        }
        if (step.contains("live")) state->live = arg<bool>(step, "live");
        if (step.contains("playing")) state->playing = arg<bool>(step, "playing");
        if (step.contains("smooth")) state->smooth = arg<bool>(step, "smooth");
        if (step.contains("quad")) state->quad = arg<bool>(step, "quad");
        if (step.contains("camera")) state->camera = arg<std::uint64_t>(step, "camera");
        // Speed and target get the same value, which leaves no difference between them to be
        // worked off.
        if (step.contains("speed")) state->speed = state->target = arg<float>(step, "speed");
        return json::object();
    }
    // Changes only the flags that are named; the others keep their setting.
    json set_flags(const json& step) {
        if (step.contains("two_channels")) engine_.set_two_channels(arg<bool>(step, "two_channels"));
        if (step.contains("sync_b")) engine_.set_sync_b(arg<bool>(step, "sync_b"));
        return json::object();
    }

    // The channel levels of the next `ticks` ticks.
    json levels(const json& step) {
        const auto ticks = arg<std::uint64_t>(step, "ticks");
        json a = json::array(), b = json::array();
        std::uint64_t seen = shared().monitor.lock()->seq;
        // Counted from the sequence number at the start, whose own levels aren't recorded. If a
        // poll comes too late for a tick, that tick is missing from both lists, so they can be
        // shorter than `ticks` but stay equally long.
        const std::uint64_t until = seen + ticks;
        wait_for("the levels", [&] {
            auto m = shared().monitor.lock();
            if (m->seq != seen) {
                seen = m->seq;
                a.push_back(m->channel_levels[0]);
                b.push_back(m->channel_levels[1]);
            }
            return seen >= until;
        });
        return {{"a", a}, {"b", b}};
    }

    // An SRT caller that writes what it receives from 127.0.0.1:<port> to <file>, started here and
    // stopped by "srt_stop". A listener that is not up yet is tried again for a few seconds.
    json srt_receive(const json& step) {
        const auto port = arg<std::uint16_t>(step, "port");
        const auto file = arg<std::string>(step, "file");
        // A limit of its own, shorter than the one in wait_for. It is checked between attempts, so
        // one that has begun is finished.
        const auto until = Clock::now() + std::chrono::seconds(10);
        std::string last_error;
        while (Clock::now() < until) {
            GError* err = nullptr;
            // Each attempt builds a new pipeline, as a failed one is taken down completely below.
            GstElement* p = gst_parse_launch(
                fmt::format("srtsrc uri=srt://127.0.0.1:{}?mode=caller ! filesink name=out", port).c_str(), &err);
            if (err) throw StepError{err->message};
            GstElement* sink = gst_bin_get_by_name(GST_BIN(p), "out");
            // Set as a property and not written into the pipeline text, so a path with spaces or
            // quotes needs no escaping.
            g_object_set(sink, "location", file.c_str(), nullptr);
            gst_object_unref(sink);
            gst_element_set_state(p, GST_STATE_PLAYING);
            GstBus* bus = gst_element_get_bus(p);
            // Waits up to a second for an error. Silence for that long is taken as a connection
            // that stands; other messages are discarded by the filter.
            GstMessage* m = gst_bus_timed_pop_filtered(bus, GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR));
            gst_object_unref(bus);
            if (!m) {
                // Ownership passes to receiver_, which srt_stop or the destructor releases. There
                // is room for one pipeline, so a script stops the first before starting another.
                receiver_ = p;
                return json::object();
            }
            GError* why = nullptr;
            gst_message_parse_error(m, &why, nullptr);
            last_error = why ? why->message : "error";
            if (why) g_error_free(why);
            gst_message_unref(m);
            // GStreamer requires an element to be in the NULL state before its last reference
            // goes.
            gst_element_set_state(p, GST_STATE_NULL);
            gst_object_unref(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        throw StepError{"srt caller: " + last_error};
    }
    json srt_stop(const json&) {
        // Does nothing without a receiver, and clearing the pointer makes a repeated call
        // harmless. The destructor depends on both.
        if (receiver_) {
            gst_element_set_state(receiver_, GST_STATE_NULL);
            gst_object_unref(receiver_);
            receiver_ = nullptr;
        }
        return json::object();
    }

    // {"channel", "start", "end"} or, with "back_start"/"back_end", indexes that many ticks behind
    // the head.
    json save_range(const json& step) {
        const std::uint64_t h = head();
        // Both ends are measured from the one head read above. At head 262, "back_start": 251 and
        // "back_end": 12 give 11 and 250, which is 240 frames with both ends included. An absolute
        // index wins over its "back" form.
        auto at = [&](const char* abs, const char* back) {
            if (step.contains(abs)) return arg<std::uint64_t>(step, abs);
            const auto b = arg<std::uint64_t>(step, back);
            return h > b ? h - b : 0;
        };
        const std::uint64_t start = at("start", "back_start"), end = at("end", "back_end");
        const auto t0 = Clock::now();
        const bool ok = engine_.save_range(arg<std::size_t>(step, "channel"), start, end);
        // Times the call alone. A range that is copied on another thread may be filed later, which
        // "events" can show by not having grown yet.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
        return {{"ok", ok}, {"start", start}, {"end", end}, {"ms", ms}, {"events", event_count()}};
    }
    std::size_t event_count() {
        auto lib = shared().library.lock();
        std::size_t n = 0;
        for (const auto& l : lib->lists) n += l.events.size();
        return n;
    }
    // Waits until an event named "name" is in a list, and describes it: which list, its frames and
    // angles, whether every entry is the very record the camera's store holds and how many decode.
    json wait_event(const json& step) {
        const auto name = arg<std::string>(step, "name");
        std::optional<kelvra_3::events::Event> found;
        std::uint64_t list = 0;
        wait_for("the event", [&] {
            auto lib = shared().library.lock();
            for (const auto& l : lib->lists)
                for (const auto& e : l.events)
                    if (e.name == name) {
                        // Copied so that the library lock is released before the pictures are
                        // compared and decoded, which can take long. If several events share the
                        // name, the first in list order is taken.
                        found = e;
                        list = l.id;
                        return true;
                    }
            return false;
        });
        json angles = json::array();
        for (const auto& a : found->angles) {
            std::uint64_t same = 0, decoded = 0, present = 0;
            // Stays empty when the event's camera is no longer there; "same" is then 0, while
            // "present" and "decoded" are still counted.
            std::shared_ptr<kelvra_3::store::CameraStore> store;
            for (const auto& c : engine_.camera_snapshot())
                if (c.id == a.camera) store = c.store;
            for (std::uint64_t k = 0; k < a.video.size(); ++k) {
                if (!a.video[k]) continue;
                ++present;
                // Entry k belongs to tick start + k: with start 300, entry 5 is compared with
                // store index 305. A record the store has since given up counts as present but not
                // as the same.
                if (store && store->get(0, found->start + k) == a.video[k]) ++same;
                if (decode_jpeg(*a.video[k])) ++decoded;
            }
            angles.push_back({{"camera", a.camera}, {"entries", a.video.size()}, {"present", present},
                              {"same", same}, {"decoded", decoded}});
        }
        return {{"id", found->id}, {"list", list}, {"frames", found->frames}, {"start", found->start},
                {"camera", found->camera}, {"angles", angles}};
    }
    json add_list(const json&) {
        auto id = engine_.add_list();
        return {{"id", id ? json(*id) : json(nullptr)}};
    }
    json remove_list(const json& step) {
        engine_.remove_list(arg<std::uint64_t>(step, "id"));
        // Read after the removal, since taking away the active list can change which one is
        // active.
        return {{"active", engine_.active_list()}};
    }
    // The path from "path", or from "path_hex" for names that are not UTF-8.
    static fs::path path_of(const json& step) {
        if (!step.contains("path_hex")) return arg<std::string>(step, "path");
        const auto hex = arg<std::string>(step, "path_hex");
        std::string bytes;
        // Two digits make one byte, so "ff2e" gives 0xFF and 0x2E; a single digit left at the end
        // is ignored. JSON text has to be UTF-8, which is why other names come as hex.
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return bytes;
    }
    // Gives no outcome of its own. Success or failure is seen by following the same id with
    // wait_export.
    json export_event(const json& step) {
        engine_.export_event(arg<std::uint64_t>(step, "id"), path_of(step), arg<float>(step, "speed"),
                             arg_or<bool>(step, "smooth", false));
        return json::object();
    }
    json export_playlist(const json& step) {
        const auto ids = arg<std::vector<std::uint64_t>>(step, "ids");
        engine_.export_playlist(ids, arg<bool>(step, "fade"), path_of(step), arg<float>(step, "speed"),
                                arg_or<bool>(step, "smooth", false));
        return json::object();
    }
    // Follows the export of event "id" (or the reel) to its end: every state seen, in order.
    json wait_export(const json& step) {
        namespace ex = kelvra_3::exports;
        // Without "id" the key is that of the reel, which is how an export_playlist step is
        // followed.
        const ex::ExportKey key = step.contains("id") ? ex::ExportKey(ex::key::Event{arg<std::uint64_t>(step, "id")})
                                                      : ex::ExportKey(ex::key::Reel{});
        json seen = json::array();
        json last;
        // Longer than kStepLimit, because encoding can outlast an ordinary step; hence this loop
        // instead of wait_for.
        const auto until = Clock::now() + std::chrono::seconds(100);
        for (;;) {
            if (Clock::now() > until) throw StepError{"timed out waiting for the export"};
            auto map = engine_.exports();
            auto it = map.find(key);
            json now;
            bool end = false;
            if (it != map.end()) {
                if (auto* r = std::get_if<ex::state::Running>(&it->second)) now = {{"running", r->progress}};
                else if (auto* d = std::get_if<ex::state::Done>(&it->second)) now = {{"done", d->path.string()}}, end = true;
                else now = {{"failed", std::get<ex::state::Failed>(it->second).text}}, end = true;
            }
            // Repeats of the same state are merged. Having no entry yet isn't recorded, so polling
            // simply goes on until one appears or time runs out.
            if (now != last && !now.is_null()) seen.push_back(now);
            last = now;
            if (end) break;
            // Much shorter than the pause in wait_for, so that fewer of the brief progress states
            // slip by between polls.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return {{"states", seen}};
    }

    using Call = json (Probe::*)(const json&);
    // The names are what scripts write in "call". A new step needs an entry here as well as its
    // function, or run rejects it as unknown.
    const std::map<std::string, Call> calls_{
        {"add_camera", &Probe::add_camera}, {"remove_camera", &Probe::remove_camera},
        {"select_camera", &Probe::select_camera}, {"cameras", &Probe::cameras},
        {"channel", &Probe::channel},       {"start_clock", &Probe::start_clock},
        {"wait", &Probe::wait},             {"wait_status", &Probe::wait_status},
        {"monitor", &Probe::monitor},       {"previews", &Probe::previews},
        {"dump", &Probe::dump},             {"holes", &Probe::holes},
        {"sound", &Probe::sound},
        {"start_output", &Probe::start_output}, {"stop_output", &Probe::stop_output},
        {"outputs", &Probe::outputs},       {"wait_output", &Probe::wait_output},
        {"listen", &Probe::listen},         {"set_channel", &Probe::set_channel},
        {"set_flags", &Probe::set_flags},   {"levels", &Probe::levels},
        {"srt_receive", &Probe::srt_receive}, {"srt_stop", &Probe::srt_stop},
        {"save_range", &Probe::save_range}, {"wait_event", &Probe::wait_event},
        {"add_list", &Probe::add_list},     {"remove_list", &Probe::remove_list},
        {"export_event", &Probe::export_event}, {"export_playlist", &Probe::export_playlist},
        {"wait_export", &Probe::wait_export},
    };

    ReplayEngine& engine_;
    GstElement* receiver_ = nullptr;

public:
    // Stops a receiver that the script left running, for instance because a step failed before its
    // srt_stop.
    ~Probe() { srt_stop(json::object()); }
};

}  // namespace

// Exits with 0 when every step ran, 1 when a step failed, and 2 when the settings or the script
// can't be read, in which case no engine is made.
int main(int argc, char** argv) {
    kelvra::log::init_from_env();
    CLI::App app{"Runs a replay engine through a script of calls."};
    std::string settings_json = "{}", script_json;
    bool hold_clock = false;
    app.add_option("--settings", settings_json, "replay settings as JSON");
    app.add_option("--script", script_json, "the steps as a JSON array")->required();
    app.add_flag("--hold-clock", hold_clock, "make the engine without its clock until a start_clock step");
    CLI11_PARSE(app, argc, argv);
    // GStreamer has to be initialised before the engine or srt_receive creates elements. It gets
    // no arguments, as the command line belongs to CLI11.
    gst_init(nullptr, nullptr);

    auto settings = kelvra::json::read<ReplaySettings>(settings_json);
    if (!settings) {
        std::fprintf(stderr, "settings: %s\n", settings.error().text().c_str());
        return 2;
    }
    // Parsing with exceptions off turns bad JSON into a discarded value, which is no array either,
    // so the one check below covers both cases.
    const json script = json::parse(script_json, nullptr, false);
    if (!script.is_array()) {
        std::fprintf(stderr, "script: expected a JSON array\n");
        return 2;
    }

    int code = 0;
    {
        // Lives in a block of its own so that its destructor has finished before the "dropped"
        // line is printed. The probe goes first, being declared after it.
        auto engine = ReplayEngine::new_(*settings, EngineOptions{.clock = !hold_clock});
        Probe probe(engine);
        for (std::size_t n = 0; n < script.size(); ++n) {
            const json& step = script[n];
            const std::string call = step.is_object() ? step.value("call", "") : "";
            json line;
            try {
                line = probe.run(call, step);
            } catch (const StepError& e) {
                line = {{"error", e.text}};
                code = 1;
            }
            // Added after the call, so result and error lines alike carry the zero-based number by
            // which a reader finds them.
            line["step"] = n;
            line["call"] = call;
            std::printf("%s\n", line.dump().c_str());
            // Flushed line by line, so that the steps already done can still be read if the
            // process dies in a later one.
            std::fflush(stdout);
            // Leaves the loop instead of returning, so the engine is still taken down and
            // "dropped" printed after a failed step.
            if (code) break;
        }
    }
    // The engine's drop has returned: its cameras, writers and session folder are gone.
    std::printf("%s\n", json{{"dropped", true}}.dump().c_str());
    return code;
}

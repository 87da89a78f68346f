// Outputs on real pipelines, the rule that prunes finished ones, and what dropping the engine does with
// its outputs and its mixer thread.
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "engine_rig.hpp"
#include "kelvra/core/log.hpp"

using namespace kelvra_1::engine;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace out = kelvra_media::output;

namespace {

// Same size and rate as rig::kCanvas, so the frames that push_paced makes from the canvas fit the
// output unscaled.
const out::OutputSettings kSettings{.width = 320, .height = 180, .fps = 30, .bitrate_kbps = 800};

// Seconds of the "Duration: 0:00:01.500000000" line of gst-discoverer-1.0.
std::optional<double> duration_of(const std::string& text) {
    // The offset 10 below is the length of "Duration: ". For "0:00:01.500000000" the scan gives
    // h=0, m=0 and sec=1.5, so the result is 1.5. Text without all three numbers gives nullopt.
    auto at = text.find("Duration: ");
    if (at == std::string::npos) return std::nullopt;
    int h = 0, m = 0;
    double sec = 0;
    if (std::sscanf(text.c_str() + at + 10, "%d:%d:%lf", &h, &m, &sec) != 3) return std::nullopt;
    return h * 3600.0 + m * 60.0 + sec;
}

// Reads a fresh list on each call, so it can be used in a poll. An id that is no longer listed
// gives "gone" instead of a failure, because pruning may happen between two polls.
std::string status_of(const Engine& e, std::uint64_t id) {
    for (auto& info : e.outputs())
        if (info.id == id) return std::string(out::status_name(info.status));
    return "gone";
}

// The expected ids trace the counter: inputs take 1 and 2, the refused stream takes none, the
// recording gets 3 and the next input 4.
TEST(EngineOutputs, InputsAndOutputsShareOneCounterAndAFailedStartUsesNoId) {
    auto e = Engine::new_(rig::kCanvas, {});
    EXPECT_EQ(e.add_input(rig::color("A")), 1u);
    EXPECT_EQ(e.add_input(rig::color("B")), 2u);

    auto bad = e.start_output_with(out::Stream{"http://example.invalid/live", "key"}, kSettings, feed::Program{}, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "URL must start with rtmp://, rtmps:// or srt://");
    EXPECT_TRUE(e.outputs().empty());

    auto path = rig::temp_dir("ids") / "program.mkv";
    // The feed names the second input by its id. Bus 12 lies past the end and is checked below as
    // 7.
    auto rec = e.start_output_with(out::Record{path, out::Container::Mkv}, kSettings, feed::Input{2}, 12);
    ASSERT_TRUE(rec) << rec.error().text();
    EXPECT_EQ(*rec, 3u);
    EXPECT_EQ(e.add_input(rig::color("C")), 4u);

    auto list = e.outputs();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, 3u);
    EXPECT_EQ(list[0].feed, OutputFeed{feed::Input{2}});
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma inside Record{...} would otherwise split the macro's arguments.
    EXPECT_EQ(list[0].target, out::OutputTarget{(out::Record{path, out::Container::Mkv})});
    EXPECT_EQ(e.shared()->outputs.lock()->front().bus, 7u) << "a bus past the last is the last";
    EXPECT_FALSE(e.shared()->multiview_wanted.load());
}

TEST(EngineOutputs, ARecordingListsAsStartingRunningStoppingThenIsPruned) {
    auto e = Engine::new_(rig::kCanvas, {});
    auto path = rig::temp_dir("rec") / "program.mp4";
    auto id = e.start_output_with(out::Record{path, out::Container::Mp4}, kSettings, feed::Multiview{}, 0);
    ASSERT_TRUE(id) << id.error().text();
    EXPECT_TRUE(e.shared()->multiview_wanted.load()) << "a multiview feed asks the mixer for the multiview";

    // The pipeline may already be running when the first status is read, so both names are
    // accepted here and in the sequence below.
    std::vector<std::string> seen{status_of(e, *id)};
    EXPECT_TRUE(seen[0] == "Starting" || seen[0] == "Running") << seen[0];
    EXPECT_TRUE(e.is_any_output_active());
    // Frames go in from a second thread while this one polls the status. Twenty frames at 30 fps
    // take about two thirds of a second.
    std::thread pusher([&] { rig::push_paced(*e.shared(), 20); });
    bool running = rig::wait_until([&] {
        seen.push_back(status_of(e, *id));
        return seen.back() == "Running";
    });
    // Joined before the assertion: a failed ASSERT returns from the test, and destroying a
    // std::thread that is still joinable ends the whole process.
    pusher.join();
    ASSERT_TRUE(running) << seen.back();
    // std::unique removes adjacent repeats only, so a status that went back from Running to
    // Starting would stay visible and fail the comparison.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_TRUE(seen == (std::vector<std::string>{"Starting", "Running"}) || seen == std::vector<std::string>{"Running"});

    e.stop_output(*id);
    // The stop call returns before the file is finished, so the output is still listed while its
    // end is being written.
    EXPECT_EQ(status_of(e, *id), "Stopping");
    EXPECT_FALSE(e.is_any_output_active()) << "an output that is stopping no longer counts";

    // Stopped, then dropped from the list once more than a second has passed since it started.
    EXPECT_TRUE(rig::wait_until([&] { return status_of(e, *id) != "Stopping"; }, 10s));
    // The second is counted from the moment the status became Stopped, as the prune test below
    // shows, so this wait needs more than one second of its limit.
    EXPECT_TRUE(rig::wait_until([&] { return e.outputs().empty(); }, 5s));
    EXPECT_TRUE(e.shared()->outputs.lock()->empty());
    auto found = rig::discover(path);
    EXPECT_EQ(found.code, 0) << found.text;
}

TEST(EngineOutputs, AStoppedOutputIsPrunedOneSecondAfterItStoppedNotAfterItStarted) {
    auto path = rig::temp_dir("prune") / "program.mkv";
    // Started without an engine, so the test owns the slot list and can pass prune_outputs any
    // time it likes instead of sleeping.
    auto started = out::Output::start_with(out::Record{path, out::Container::Mkv}, kSettings);
    ASSERT_TRUE(started) << started.error().text();
    std::vector<OutputSlot> slots;
    slots.push_back(OutputSlot{feed::Program{}, std::move(*started), 1, 0});
    // This reference points into the vector's element and is valid only until the slot is pruned,
    // so nothing uses it after the second prune call.
    auto& output = slots.front().output;
    output.push(std::make_shared<const Frame>(Frame::solid(320, 180, 0xff000000)), std::vector<float>(3200));
    output.stop();
    ASSERT_TRUE(output.status()->wait_finished(kelvra::steady_now() + 10s));
    // A copy of the status together with the time it was set. It has to be a copy because the
    // times below are built from it while the slot is being removed.
    const auto stopped = output.status()->stamped();
    ASSERT_EQ(stopped.status, out::OutputStatus{out::Stopped{}});
    // It ran for a moment, so a second after the stop is more than a second after the start.
    ASSERT_GT(stopped.since, output.started());

    // On a stepped clock: a second after the stop it is still listed, however long ago it started.
    EXPECT_TRUE(prune_outputs(slots, stopped.since + 1s).empty());
    EXPECT_EQ(slots.size(), 1u);
    // The limit is exclusive: exactly one second keeps the slot and one nanosecond more removes
    // it. The removed slot comes back in the returned list.
    auto gone = prune_outputs(slots, stopped.since + 1s + 1ns);
    EXPECT_EQ(gone.size(), 1u);
    EXPECT_TRUE(slots.empty());
}

TEST(EngineDrop, ARecordingRunningAtDropIsLeftPlayable) {
    auto path = rig::temp_dir("drop") / "program.mp4";
    {
        auto e = Engine::new_(rig::kCanvas, {});
        auto id = e.start_output_with(out::Record{path, out::Container::Mp4}, kSettings, feed::Program{}, 0);
        ASSERT_TRUE(id) << id.error().text();
        // 45 frames at 30 fps are 1.5 s of video, the length expected at the end, give or take
        // 0.15 s.
        rig::push_paced(*e.shared(), 45);
        ASSERT_EQ(status_of(e, *id), "Running");
    }
    // The file as it stands the moment the drop returns, as if the program ended right there.
    auto copy = path.parent_path() / "at-exit.mp4";
    // Copied before anything else runs. If the drop returned while the file was still being
    // finished, the copy would be cut short and fail the checks below.
    fs::copy_file(path, copy);
    auto found = rig::discover(copy);
    ASSERT_EQ(found.code, 0) << found.text;
    auto duration = duration_of(found.text);
    ASSERT_TRUE(duration) << found.text;
    EXPECT_NEAR(*duration, 1.5, 0.15) << found.text;
}

// The mixer slot: the engine runs the body it is given on a thread named "mixer" and ends it through
// the running flag when dropped, after asking every output to stop.
TEST(EngineMixerThread, RunsNamedAndIsJoinedAfterTheOutputsWereAskedToStop) {
    // Written by the mixer thread and read by the test, so each access takes the lock. A
    // shared_ptr owns it, which keeps it alive for both whichever finishes last.
    struct Seen {
        std::mutex lock;
        std::string name;
        bool had_shared = false;
        std::vector<std::string> statuses_at_end;
        bool ended = false;
    };
    auto seen = std::make_shared<Seen>();
    auto path = rig::temp_dir("mixer") / "program.mkv";
    // Holds no ownership, so it can tell after the drop whether the engine and its thread have
    // released the shared state.
    std::weak_ptr<Shared> weak;
    {
        auto e = Engine::new_(rig::kCanvas, [seen](std::shared_ptr<Shared> shared) {
            // Linux limits a thread name to 16 bytes, including the closing zero.
            char name[16] = {};
            pthread_getname_np(pthread_self(), name, sizeof name);
            {
                // This guard has a block of its own so that it is released before the loop. Held
                // through the loop, it would block the test's wait for the name, and the engine
                // would not be dropped.
                std::lock_guard g(seen->lock);
                seen->name = name;
                seen->had_shared = shared != nullptr;
            }
            while (shared->running.load()) std::this_thread::sleep_for(2ms);
            std::lock_guard g(seen->lock);
            // Runs after the running flag has gone down, so it records how far the outputs had got
            // at the moment the mixer was told to end.
            for (auto& slot : *shared->outputs.lock())
                seen->statuses_at_end.emplace_back(out::status_name(slot.output.status()->get()));
            seen->ended = true;
        });
        EXPECT_TRUE(e.has_mixer());
        weak = e.shared();
        ASSERT_TRUE(e.start_output_with(out::Record{path, out::Container::Mkv}, kSettings, feed::Program{}, 0));
        // Waits until the body is really running, so that what ends it is the drop and not a flag
        // already lowered before it began.
        ASSERT_TRUE(rig::wait_until([&] {
            std::lock_guard g(seen->lock);
            return !seen->name.empty();
        }));
    }
    std::lock_guard g(seen->lock);
    EXPECT_EQ(seen->name, "mixer");
    EXPECT_TRUE(seen->had_shared);
    EXPECT_TRUE(seen->ended) << "the thread was joined before the engine was gone";
    ASSERT_EQ(seen->statuses_at_end.size(), 1u);
    // Stopping, Stopped or Failed would all pass. What matters is that the stop request came
    // before the mixer's flag was lowered.
    EXPECT_NE(seen->statuses_at_end[0], "Starting");
    EXPECT_NE(seen->statuses_at_end[0], "Running");
    // The body took its shared_ptr by value, so this also shows that the thread's copy is gone.
    EXPECT_TRUE(weak.expired()) << "nobody else held the shared state";
}

TEST(EngineMixerThread, AnOutOfBoundsCanvasStartsNoThreadButTheEngineStillWorks) {
    rig::LogCapture log;
    std::atomic<int> calls{0};
    // Captures the counter by reference, which is fine because calls outlives the engine declared
    // in the inner block.
    auto body = [&](std::shared_ptr<Shared>) { ++calls; };
    {
        // A canvas of zero size and rate is out of bounds, so the body must not be called, and the
        // counter stays 0.
        auto e = Engine::new_(VideoSettings{0, 0, 0}, body);
        EXPECT_FALSE(e.has_mixer());
        auto a = e.add_input(rig::color("A"));
        auto b = e.add_input(rig::color("B"));
        // These calls change the mix state directly, with no mixer thread to carry them out: right
        // after the cut the program is A.
        e.transition(TransitionKind::Cut, 0ms);
        e.set_preview(b);
        e.toggle_overlay(1, a);
        EXPECT_EQ(e.mix().program, a);
        EXPECT_EQ(e.inputs().size(), 2u);
    }
    EXPECT_EQ(calls.load(), 0);
    // Flushed first, so that records still held back by the logger are in the captured text before
    // it is counted.
    kelvra::log::get("kelvra_1::engine")->flush();
    EXPECT_EQ(rig::count(log.text(), "error kelvra_1::engine"), 1u) << log.text();

    // A body that throws ends the thread; the engine is still dropped cleanly.
    {
        // An exception that leaves a thread's function ends the process. Reaching the log check
        // below therefore means it was caught on the thread and turned into a log record.
        auto e = Engine::new_(rig::kCanvas, [](std::shared_ptr<Shared>) { throw std::runtime_error("boom"); });
        // True even though the body may already have thrown: having a mixer means a thread was
        // started, not that it is still running.
        EXPECT_TRUE(e.has_mixer());
    }
    kelvra::log::get("kelvra_1::engine")->flush();
    EXPECT_NE(log.text().find("the mixer stopped: boom"), std::string::npos);
}

}  // namespace

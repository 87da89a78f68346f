// Every thread the media library starts has a name and ends once its input or output is gone: starting
// and dropping 200 outputs and 200 inputs leaves the process with the threads it had before.
#include <pthread.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtest/gtest.h>

#include "kelvra/media/gst/init.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/output/output.hpp"
#include "kelvra/media/threads/threads.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/wait.hpp"

namespace {

namespace fs = std::filesystem;
namespace out = kelvra_media::output;
namespace in = kelvra_media::input;
using namespace std::chrono_literals;

// Threads take their creator's name until they are given one, so a thread the library forgot to name
// shows up under this one.
constexpr const char* kProbe = "thread-probe";

// The process's threads by id, with their names.
std::map<long, std::string> tasks() {
    std::map<long, std::string> named;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        named[std::stol(task.path().filename().string())] = name;
    }
    return named;
}

// Unnamed threads (other than this one) that were not there at the start.
std::vector<long> unnamed(const std::map<long, std::string>& now, const std::set<long>& before) {
    std::vector<long> found;
    for (const auto& [tid, name] : now)
        if (tid != ::gettid() && !before.contains(tid) && name == kProbe) found.push_back(tid);
    return found;
}

// Polls until the process is back to at most `count` threads; the library's list is joined first.
bool back_to(std::size_t count) {
    if (!kelvra_media::threads::wait_all(10s)) return false;
    return kelvra::testing::wait_until([&] {
        // Idle pool threads of GLib would otherwise linger for a while.
        g_thread_pool_stop_unused_threads();
        return tasks().size() <= count;
    }, 10s);
}

struct Batch {
    std::vector<out::Output> outputs;
    std::vector<std::shared_ptr<in::InputRuntime>> inputs;
};

Batch start_batch(int first, int size, const fs::path& dir) {
    Batch b;
    out::OutputSettings settings{64, 36, 30, 300, 0, kelvra_media::output::Encoder::Cpu};
    const auto frame = std::make_shared<const kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(64, 36, 0xff2040c0));
    const std::vector<float> sound(3200, 0.0f);
    for (int i = first; i < first + size; ++i) {
        auto started = out::Output::start_with(out::Record{dir / fmt::format("r{}.mkv", i), out::Container::Mkv}, settings);
        EXPECT_TRUE(started) << started.error().text();
        if (!started) continue;
        started->push(frame, sound);
        b.outputs.push_back(std::move(*started));
        // A pipeline with its bus watch, and a list whose only item cannot play, looping on its own thread.
        if (i % 2 == 0)
            b.inputs.push_back(in::InputRuntime::start(in::SourceKind::TestPattern{}, 64, 36));
        else
            b.inputs.push_back(in::InputRuntime::start(in::SourceKind::Playlist{{dir / "missing.mp4"}, 1, true}, 64, 36));
    }
    return b;
}

TEST(MediaThreads, TwoHundredOutputsAndInputsLeaveNoThreadBehindAndEveryOneHasAName) {
    ASSERT_TRUE(kelvra_media::ensure_gst());
    pthread_setname_np(pthread_self(), kProbe);
    g_thread_pool_set_max_unused_threads(0);
    const fs::path dir = kelvra::testing::temp_dir("threads");

    // Once through, so what GStreamer starts once per process (its clock, its pools) is there already.
    {
        Batch warm = start_batch(-1, 1, dir);
        for (auto& o : warm.outputs) o.stop();
        for (auto& i : warm.inputs) i->shutdown();
        for (auto& o : warm.outputs) (void)o.status()->wait_finished(kelvra::steady_now() + 10s);
    }
    ASSERT_TRUE(back_to(SIZE_MAX));
    const auto before_tasks = tasks();
    std::set<long> before;
    for (const auto& [tid, name] : before_tasks) before.insert(tid);

    constexpr int kRounds = 10, kPerRound = 20;
    std::vector<long> forgotten;
    for (int round = 0; round < kRounds; ++round) {
        Batch b = start_batch(round * kPerRound, kPerRound, dir);
        // Looked at while everything runs: every new thread carries a name of its own. A thread seen in
        // its first instants still has its creator's name, so only one that keeps it counts.
        std::this_thread::sleep_for(50ms);
        std::vector<long> seen = unnamed(tasks(), before);
        kelvra::testing::wait_until([&] {
            const auto now = tasks();
            std::erase_if(seen, [&](long tid) { return !now.contains(tid) || now.at(tid) != kProbe; });
            return seen.empty();
        }, 2s);
        forgotten.insert(forgotten.end(), seen.begin(), seen.end());
        // Half stopped first, half only dropped: both end their threads.
        for (std::size_t i = 0; i < b.outputs.size(); i += 2) b.outputs[i].stop();
        for (std::size_t i = 0; i < b.inputs.size(); i += 2) b.inputs[i]->shutdown();
    }
    EXPECT_TRUE(forgotten.empty()) << forgotten.size() << " threads without a name of their own";

    EXPECT_TRUE(back_to(before_tasks.size())) << "threads before: " << before_tasks.size() << ", after: " << tasks().size();
    EXPECT_EQ(kelvra_media::threads::running(), 0u);
    EXPECT_EQ(in::input_threads_running(), 0u);
}

}  // namespace

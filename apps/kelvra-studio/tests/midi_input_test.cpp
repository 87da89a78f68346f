// MIDI input through real ports: virtual output ports made by the test stand for controllers, on a
// private JACK server (or on the ALSA sequencer where the machine has one).
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rtmidi/RtMidi.h>

#include "kelvra/core/log.hpp"
#include "kelvra/ui/queue.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/jack.hpp"
#include "midi/input.hpp"

namespace {

namespace midi = kelvra_1::midi;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using Bytes = std::vector<unsigned char>;

// What `send` received, in order; any thread pushes, the test waits.
struct Names {
    // Guards list. Each method here takes it, so a predicate given to wait, which runs with it
    // held, must not call back into this object.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> list;

    void push(std::string name) {
        {
            std::lock_guard guard(lock);
            list.push_back(std::move(name));
        }
        changed.notify_all();
    }
    bool wait(const std::function<bool(const std::vector<std::string>&)>& pred, std::chrono::milliseconds limit = 10s) {
        std::unique_lock guard(lock);
        // The predicate is tested before the first sleep, so names that came earlier count. At the
        // limit it is tested once more, and the result is false only if it still fails.
        return changed.wait_for(guard, limit, [&] { return pred(list); });
    }
    bool wait_for(const std::string& name, std::chrono::milliseconds limit = 10s) {
        // Searches all names since the last take, so an old one matches at once.
        return wait([&](const auto& l) { return std::find(l.begin(), l.end(), name) != l.end(); }, limit);
    }
    std::vector<std::string> take() {
        std::lock_guard guard(lock);
        return std::exchange(list, {});
    }
};

void send(RtMidiOut& out, const Bytes& bytes) { out.sendMessage(&bytes); }

std::size_t count(const std::vector<std::string>& list, const std::string& name) {
    return static_cast<std::size_t>(std::count(list.begin(), list.end(), name));
}

class MidiPorts : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "jack") {
            auto server = kelvra::testing::JackServer::start();
            // A skip returns from SetUp and keeps the test body from running, but TearDown still
            // runs.
            if (!server) GTEST_SKIP() << "no JACK server for the MIDI ports: " << server.error().text();
            server_ = std::move(*server);
            ::setenv("KELVRA_MIDI_API", "jack", 1);
            api_ = RtMidi::UNIX_JACK;
        } else {
            if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
                GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq cannot be opened)";
            ::unsetenv("KELVRA_MIDI_API");
            api_ = RtMidi::LINUX_ALSA;
        }
    }
    void TearDown() override {
        // Ports go before the server they live on.
        outs_.clear();
        server_.reset();
        ::unsetenv("KELVRA_MIDI_API");
    }

    // A controller: a virtual output port of a client of its own.
    RtMidiOut& controller(const std::string& client) {
        auto out = std::make_unique<RtMidiOut>(api_, client);
        out->setErrorCallback([](RtMidiError::Type, const std::string& text, void*) {
            ADD_FAILURE() << "MIDI output: " << text;
        });
        out->openVirtualPort("out");
        outs_.push_back(std::move(out));
        return *outs_.back();
    }

    // Sends program changes on `channel` until one comes back, so the port is known to be open, then a
    // last one that every earlier program change of this port arrives before.
    static bool reach(RtMidiOut& out, unsigned channel, Names& names) {
        // Channels count from 0 in the bytes and from 1 in the names: channel 1 sends 0xC1 and
        // waits for "program 2 127".
        const auto probe = fmt::format("program {} 127", channel + 1);
        bool open = false;
        // A probe sent before the port is connected may be lost, so it is repeated, up to 100
        // times with a wait of 100 ms, about 10 s.
        for (int i = 0; i < 100 && !open; ++i) {
            send(out, Bytes{static_cast<unsigned char>(0xC0 | channel), 0x7F});
            open = names.wait_for(probe, 100ms);
        }
        if (!open) return false;
        // Repeated probes may still be under way. This one goes out after them on the same port,
        // so once 126 is in the list, a take clears the 127s too.
        send(out, Bytes{static_cast<unsigned char>(0xC0 | channel), 0x7E});
        return names.wait_for(fmt::format("program {} 126", channel + 1));
    }

    RtMidi::Api api_ = RtMidi::UNSPECIFIED;
    std::unique_ptr<kelvra::testing::JackServer> server_;
    // Held by pointer so that references returned by controller stay valid as the vector grows.
    std::vector<std::unique_ptr<RtMidiOut>> outs_;
};

TEST_P(MidiPorts, EveryPortPresentAtStartSendsItsNames) {
    RtMidiOut& a = controller("kelvra-test-a");
    RtMidiOut& b = controller("kelvra-test-b");
    auto names = std::make_shared<Names>();
    auto handle = midi::start(midi::send_to(std::weak_ptr(names)));
    ASSERT_TRUE(handle) << handle.error().text();
    ASSERT_TRUE(reach(a, 0, *names));
    ASSERT_TRUE(reach(b, 1, *names));
    names->take();

    send(a, Bytes{0x90, 0x3C, 0x64});
    send(b, Bytes{0xB3, 0x14, 0x7F});
    ASSERT_TRUE(names->wait([](const auto& l) { return l.size() >= 2; }));
    // The two ports deliver independently, so the order is not fixed. 0x90 0x3C is note 60 on
    // channel 1, and 0xB3 0x14 is control 20 on channel 4.
    EXPECT_THAT(names->take(), UnorderedElementsAre("note 1 60", "cc 4 20"));

    // A port made after the start is not opened; a note-on with velocity 0 names nothing.
    RtMidiOut& late = controller("kelvra-test-late");
    ASSERT_TRUE(reach(a, 0, *names));
    ASSERT_TRUE(reach(b, 1, *names));
    names->take();
    send(late, Bytes{0xC5, 0x01});
    send(a, Bytes{0x90, 0x3C, 0x00});
    // A marker on the same port: when its name arrives, the note before it has been handled, and
    // the exact list below can show that it gave nothing.
    send(a, Bytes{0xC0, 0x05});
    ASSERT_TRUE(names->wait_for("program 1 5"));
    send(late, Bytes{0xC5, 0x02});
    send(b, Bytes{0xC1, 0x05});
    ASSERT_TRUE(names->wait_for("program 2 5"));
    EXPECT_THAT(names->take(), ElementsAre("program 1 5", "program 2 5"));

    // Each port keeps its own controller values: B's control 20 stands high, A's has not been moved.
    send(a, Bytes{0xB3, 0x14, 0x7F});
    send(b, Bytes{0xB3, 0x14, 0x7F});
    send(a, Bytes{0xC0, 0x06});
    send(b, Bytes{0xC1, 0x06});
    ASSERT_TRUE(names->wait([](const auto& l) { return count(l, "program 1 6") + count(l, "program 2 6") == 2; }));
    // B's control is still at 127 from the first part, so only A's rise gives a name. With values
    // shared between ports, A's would already count as high and the result would be 0.
    EXPECT_EQ(count(names->take(), "cc 4 20"), 1u);
}

TEST_P(MidiPorts, DroppingTheHandleStopsTheCallbacksFirst) {
    RtMidiOut& a = controller("kelvra-test-a");
    auto names = std::make_shared<Names>();
    // Declared before handle, so the handle is destroyed first if an assertion returns early; the
    // callback refers to both flags.
    std::atomic<bool> dropped{false}, late{false};
    std::optional<midi::Handle> handle;
    {
        auto started = midi::start([&, names](std::string name) {
            if (dropped.load()) late.store(true);
            names->push(std::move(name));
        });
        ASSERT_TRUE(started) << started.error().text();
        handle = std::move(*started);
    }
    ASSERT_TRUE(reach(a, 0, *names));

    std::atomic<bool> sending{true};
    std::thread sender([&] {
        while (sending.load()) {
            send(a, Bytes{0x90, 0x3C, 0x64});
            std::this_thread::sleep_for(1ms);
        }
    });
    // Kept as a value and checked after the join: returning here with the thread still joinable
    // would call std::terminate. Twenty notes show that the callback is busy when the handle goes.
    bool flowing = names->wait([](const auto& l) { return count(l, "note 1 60") >= 20; });
    handle.reset();
    // Set only after reset has returned: a callback that runs during the reset is allowed, one
    // that starts later sets late.
    dropped.store(true);
    // The port goes on sending for a while after the handle is gone.
    std::this_thread::sleep_for(200ms);
    sending.store(false);
    sender.join();
    EXPECT_TRUE(flowing);
    EXPECT_FALSE(late.load());
}

TEST_P(MidiPorts, NamesForAQueueThatIsGoneAreDropped) {
    RtMidiOut& a = controller("kelvra-test-a");
    auto queue = std::make_shared<kelvra_ui::SharedQueue<std::string>>();
    auto seen = std::make_shared<Names>();
    auto to_queue = midi::send_to(std::weak_ptr(queue));
    auto handle = midi::start([to_queue, seen](std::string name) {
        // Runs before seen->push, so a name found in seen has already been through to_queue.
        to_queue(name);
        seen->push(std::move(name));
    });
    ASSERT_TRUE(handle) << handle.error().text();
    ASSERT_TRUE(reach(a, 0, *seen));
    EXPECT_THAT(queue->drain(), ElementsAre("program 1 127", "program 1 126"));

    // send_to was given a weak_ptr, and this drops the test's own shared_ptr. The callback must
    // still run, which seen shows by receiving the note.
    queue.reset();
    send(a, Bytes{0x90, 0x3C, 0x64});
    EXPECT_TRUE(seen->wait_for("note 1 60"));
}

// SetUp compares the parameter with "jack" and takes the ALSA branch for other values. It is also
// the test's name suffix, so it must be a valid test name.
INSTANTIATE_TEST_SUITE_P(Api, MidiPorts, ::testing::Values("jack", "alsa"),
                         [](const auto& info) { return info.param; });

// Captures what this process writes on stderr while alive.
class StderrCapture {
public:
    // Works on descriptor 2 itself, so text that C libraries write there directly is caught too.
    StderrCapture() : path_(kelvra::testing::test_home() / "stderr.txt") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    // Ends the capture before reading: later output goes to the real stderr and is not in the
    // result.
    std::string text() {
        restore();
        std::ifstream in(path_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

private:
    void restore() {
        // Negative once restored, so the destructor does nothing after text().
        if (saved_ < 0) return;
        // Buffered text must reach the file while descriptor 2 still points there.
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path path_;
    int saved_ = -1;
};

TEST(MidiInput, WithoutAnyMidiSystemNothingOpensAndNothingIsPrinted) {
    struct Row {
        const char* api;
        bool applies;
    };
    const Row rows[] = {
        {"jack", true},
        // Only a machine without an ALSA sequencer shows the ALSA case.
        {"alsa", ::access("/dev/snd/seq", F_OK) != 0},
    };
    auto log_path = kelvra::testing::test_home() / "midi.log";
    std::FILE* log_file = std::fopen(log_path.c_str(), "w");
    ASSERT_NE(log_file, nullptr);
    // The log goes to a file of its own, so its lines do not count as printed text in the captures
    // below.
    kelvra::log::init(kelvra::log::parse_filter("info,kelvra_1::midi=debug"), kelvra::log::Style::Never, log_file);
    for (const auto& row : rows) {
        if (!row.applies) continue;
        if (std::string_view(row.api) == "jack") {
            ::setenv("KELVRA_MIDI_API", "jack", 1);
            ::setenv("JACK_DEFAULT_SERVER", kelvra::testing::unused_jack_server_name().c_str(), 1);
        } else {
            ::unsetenv("KELVRA_MIDI_API");
        }
        std::atomic<int> sent{0};
        StderrCapture capture;
        {
            // The callback refers to sent, which outlives the handle. The block ends the handle
            // before the checks, so anything printed while it shuts down is captured as well.
            auto handle = midi::start([&](std::string) { ++sent; });
            ASSERT_TRUE(handle) << handle.error().text();
        }
        EXPECT_EQ(capture.text(), "") << row.api;
        EXPECT_EQ(sent.load(), 0) << row.api;
    }
    ::unsetenv("KELVRA_MIDI_API");
    ::unsetenv("JACK_DEFAULT_SERVER");
    // Points the log back at stderr before log_file is closed, so that it is not left with a
    // closed FILE.
    kelvra::log::init(kelvra::log::parse_filter("info"), kelvra::log::Style::Never, stderr);
    std::fclose(log_file);
    std::ifstream in(log_path);
    std::stringstream s;
    s << in.rdbuf();
    // The libraries' own complaints are kept, at debug level.
    EXPECT_THAT(s.str(), ::testing::HasSubstr("no MIDI system"));
}

}  // namespace

// The engine handle: a new engine's state, the flags the application sets, and the session folder.

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kelvra/testing/env.hpp"
#include "kelvra/testing/files.hpp"
#include "replay/engine.hpp"

namespace fs = std::filesystem;
using namespace kelvra_3::replay;

namespace {

// The engine's state without its clock, which would step the channels the test sets up.
const EngineOptions kStateOnly{.clock = false};

// Checks what an engine built from default settings holds before anything has touched it, then
// that the setters and the channel lookup reach the state behind shared().
TEST(ReplayEngine, NewEngine) {
    auto engine = ReplayEngine::new_({}, kStateOnly);
    for (std::size_t channel : {0, 1}) {
        PlayState s = engine.play_state(channel);
        EXPECT_EQ(s, PlayState{}) << channel;
        // The comparison with PlayState{} would still pass if the defaults themselves changed, so
        // the values are also spelled out one by one.
        EXPECT_TRUE(s.live);
        EXPECT_FALSE(s.playing);
        EXPECT_EQ(s.speed, 0.5f);
        EXPECT_EQ(s.target, 0.5f);
        EXPECT_TRUE(s.smooth);
        EXPECT_TRUE(s.ramp);
        EXPECT_FALSE(s.quad);
        EXPECT_EQ(s.source, Source{Buffer{}});
        EXPECT_FALSE(s.camera || s.mark_in || s.mark_out || s.playlist);
    }
    auto lists = engine.lists();
    ASSERT_EQ(lists.size(), 1u);
    // A new library already has one empty list, with id 2, and that list is the active one.
    EXPECT_EQ(lists[0], (kelvra_3::events::ListInfo{"List 1", 2, 0}));
    EXPECT_EQ(engine.active_list(), 2u);
    EXPECT_EQ(engine.shared()->head.load(), 0u);
    EXPECT_TRUE(engine.shared()->running.load());
    EXPECT_FALSE(engine.shared()->session_dir);

    EXPECT_TRUE(engine.two_channels());
    EXPECT_FALSE(engine.sync_b());
    engine.set_two_channels(false);
    engine.set_sync_b(true);
    // Read through shared() rather than the getters, to show that the setters write to the state
    // that the rest of the engine reads.
    EXPECT_FALSE(engine.shared()->two_channels.load());
    EXPECT_TRUE(engine.shared()->sync_b.load());
    // Operations on any index but 0 reach channel B.
    engine.shared()->channel(7).lock()->quad = true;
    EXPECT_TRUE(engine.play_state(1).quad);
    EXPECT_FALSE(engine.play_state(0).quad);
}

// Two sets of values exist side by side: settings() returns what was given, while
// shared()->capture holds what can be used. A rate of 0 is raised to 1, and the odd width 1279
// goes down to the even 1278.
TEST(ReplayEngine, KeepsSettingsAsGivenAndRunsOnSafeValues) {
    // Has to exist before the engine is built, because the warnings are logged while new_ runs.
    kelvra::testing::LogCapture log;
    ReplaySettings given;
    given.fps = 0;
    given.width = 1279;
    auto engine = ReplayEngine::new_(given, kStateOnly);
    EXPECT_EQ(engine.settings(), given);
    EXPECT_EQ(engine.shared()->capture.fps, 1u);
    EXPECT_EQ(engine.shared()->capture.width, 1278u);
    // One warning for each replaced value, none for the height that stands.
    EXPECT_EQ(kelvra::testing::count(log.text(), "frame rate 0 cannot be used; using 1"), 1u);
    EXPECT_EQ(kelvra::testing::count(log.text(), "width 1279 cannot be used; using 1278"), 1u);
    EXPECT_EQ(kelvra::testing::count(log.text(), "height"), 0u);
}

TEST(ReplayEngine, SessionFolderIsNamedNotCreated) {
    // The blank inside the folder name must survive, while the blanks put around the whole path
    // further down must be dropped.
    fs::path root = kelvra::testing::test_home() / "cache root";
    // Folders as other runs would leave them. Neither the full one nor the empty one may be
    // touched by this engine.
    fs::create_directories(root / "session-1");
    std::ofstream(root / "session-1" / "00000000.bin") << "earlier run";
    fs::create_directories(root / "session-2");

    ReplaySettings settings;
    settings.disk = true;
    settings.cache_dir = " " + root.string() + " ";
    // The process id in the name keeps programs that share a cache folder apart.
    fs::path session = root / fmt::format("session-{}", ::getpid());
    {
        // The inner block destroys the engine at its end, so the checks after it see what the
        // destructor did.
        auto engine = ReplayEngine::new_(settings, kStateOnly);
        ASSERT_TRUE(engine.shared()->session_dir);
        EXPECT_EQ(*engine.shared()->session_dir, session);
        EXPECT_FALSE(fs::exists(session));
    }
    EXPECT_FALSE(fs::exists(session));
    EXPECT_TRUE(fs::exists(root / "session-1" / "00000000.bin"));
    EXPECT_TRUE(fs::is_directory(root / "session-2"));

    // An empty session folder left from the run is removed with the engine; one holding files stays.
    {
        auto engine = ReplayEngine::new_(settings, kStateOnly);
        // Made by the test after the engine started, since the engine itself only names the
        // folder.
        fs::create_directories(session);
    }
    EXPECT_FALSE(fs::exists(session));
    {
        auto engine = ReplayEngine::new_(settings, kStateOnly);
        // The subfolder is empty, yet it is enough to make the session folder count as not empty
        // and stay.
        fs::create_directories(session / "cam-0-2");
    }
    EXPECT_TRUE(fs::exists(session / "cam-0-2"));
    // The engine left this folder in place, so the test clears it away.
    fs::remove_all(session);
}

TEST(ReplayEngine, MovedEngineDropsOnce) {
    auto a = ReplayEngine::new_({}, kStateOnly);
    // Holding the shared state separately lets the test read the running flag after the engine
    // that owned it is gone.
    auto shared = a.shared();
    ReplayEngine b = std::move(a);
    EXPECT_TRUE(shared->running.load());
    // Assigning over b drops the engine it took from a, and this is what stops it. The move before
    // must not have done so, although a was left behind as an emptied handle.
    b = ReplayEngine::new_({}, kStateOnly);
    EXPECT_FALSE(shared->running.load());
}

}  // namespace

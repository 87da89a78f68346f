// Capture devices against a test-only device provider (fake_devices_plugin.c) whose cameras and
// microphones are test sources. Every case is its own process, so each starts with no device monitor.
#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <barrier>
#include <functional>
#include <set>
#include <sstream>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/input/devices.hpp"
#include "kelvra/testing/env.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Two fake cameras carry this one name, so devices() returns two entries where list() shows one.
const std::string kCam = "Studio Cam 4K Pro";
const std::string kCamMic = "Microphone (Studio Cam 4K Pro)";
const std::string kHeadset = "Headset Microphone";
// Repeats the camera's words, so by word score alone it would beat the camera's own microphone.
const std::string kSpeakersMonitor = "Monitor of Studio Cam 4K Pro Studio Speakers";

// Threads of this process with the given name.
int threads_named(const std::string& name) {
    int n = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        // A thread can end between the directory listing and this read. The string then stays
        // empty and matches no real name. getline also drops the newline that the kernel puts
        // after the name.
        std::string comm;
        std::getline(in, comm);
        if (comm == name) ++n;
    }
    return n;
}

// GStreamer returns a newly allocated string, so it is copied and then released with g_free.
std::string display_name(GstDevice* d) {
    gchar* n = gst_device_get_display_name(d);
    std::string out = n;
    g_free(n);
    return out;
}

// The properties come back as a structure the caller owns, while the string inside belongs to that
// structure and has to be copied before the free. Missing properties, a missing field and a field
// that is not a string all give an empty result.
std::string property_text(GstDevice* d, const char* field) {
    GstStructure* props = gst_device_get_properties(d);
    std::string out;
    if (props != nullptr) {
        if (const gchar* v = gst_structure_get_string(props, field)) out = v;
        gst_structure_free(props);
    }
    return out;
}

// Reads an enum property as its short text name, so it can be compared with text such as a
// device's pattern property. The property must exist and be an enum, because its spec is used to
// find the value's name.
std::string enum_nick(GstElement* e, const char* property) {
    gint value = 0;
    g_object_get(e, property, &value, nullptr);
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(e), property);
    GEnumValue* v = g_enum_get_value(G_PARAM_SPEC_ENUM(spec)->enum_class, value);
    return v != nullptr ? v->value_nick : "";
}

// The factory stays owned by the element, so nothing is released here; the name is copied into the
// returned string.
std::string factory_name(GstElement* e) {
    return GST_OBJECT_NAME(gst_element_get_factory(e));
}

// The environment is set before GStreamer starts, because gst_init reads the plugin path while it
// builds its registry. A case that needs the provider to block calls hold() before its first call
// that starts the monitor, and release() once it has looked at the state in between.
class Devices : public rig::InputTest {
protected:
    void SetUp() override {
        // Not rig::InputTest::SetUp: some cases need GStreamer left uninitialised.
        ::setenv("GST_PLUGIN_PATH", KELVRA_FAKE_DEVICE_PLUGIN_DIR, 1);
        ::setenv("KELVRA_FAKE_DEVICES_LOG", log_.c_str(), 1);
        ::unsetenv("KELVRA_FAKE_DEVICES_HOLD");
        ::unsetenv("KELVRA_FAKE_DEVICES_FAIL");
    }
    void TearDown() override {
        // The probe cases use GStreamer in a child process only, so it may never have been
        // initialised here, and then the base teardown is skipped.
        if (gst_is_initialized()) rig::InputTest::TearDown();
    }

    // GStreamer with only the fake providers: whatever this machine has plugged in stays out of the lists.
    // The stand-ins for PipeWire and libcamera keep their rank; switching them off is the monitor's job.
    void start_gst() {
        if (!gst_is_initialized()) gst_init(nullptr, nullptr);
        baseline_ = input_threads_running();
        // GST_RANK_NONE as the minimum returns provider factories of every rank. Setting a factory
        // to that same rank keeps a device monitor from picking it up, so this has to happen
        // before the monitor starts.
        GList* factories = gst_device_provider_factory_list_get_device_providers(GST_RANK_NONE);
        for (GList* l = factories; l != nullptr; l = l->next) {
            auto* f = GST_PLUGIN_FEATURE(l->data);
            const std::string name = GST_OBJECT_NAME(f);
            if (name != "kelvrafakedeviceprovider" && name != "pipewiredeviceprovider" && name != "libcameraprovider")
                gst_plugin_feature_set_rank(f, GST_RANK_NONE);
        }
        // Frees the list and its references only; the changed ranks stay on the registry's
        // features for the rest of the process.
        gst_plugin_feature_list_free(factories);
    }

    // Lines the fake provider wrote each time it was started.
    std::vector<std::string> starts() const {
        // The file is read afresh on every call, so this can be polled. A log that does not exist
        // yet gives an empty list, which means the provider has not been started.
        std::vector<std::string> out;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }

    void hold() {
        // The temporary stream is closed at the end of this statement, so the file is in place
        // before its path goes into the environment.
        std::ofstream(hold_) << "hold\n";
        ::setenv("KELVRA_FAKE_DEVICES_HOLD", hold_.c_str(), 1);
    }
    // Only the file goes away; the variable stays set. Removing a file that is not there is not an
    // error.
    void release() { fs::remove(hold_); }

    fs::path log_ = kelvra::testing::test_home() / "fake-devices.log";
    fs::path hold_ = kelvra::testing::test_home() / "fake-devices.hold";
};

// ---------------------------------------------------------------- the monitor

TEST_F(Devices, ListsStartTheMonitorAndShowEachNameOnceInMonitorOrder) {
    start_gst();
    hold();
    EXPECT_FALSE(devices::ready());
    // Asking starts the monitor but does not wait for it.
    EXPECT_TRUE(devices::list(devices::kVideoSource).empty());
    // A line in the log proves that the monitor has entered the provider's start. The checks up to
    // release() therefore see a start in progress, not one that has yet to begin.
    ASSERT_TRUE(rig::wait_until([&] { return !starts().empty(); }));
    EXPECT_FALSE(devices::ready());
    EXPECT_TRUE(devices::list(devices::kAudioSource).empty());
    release();

    ASSERT_TRUE(rig::wait_until([] { return !devices::list(devices::kVideoSource).empty(); }, 20000ms));
    EXPECT_TRUE(devices::ready());
    // Only the fake provider's two cameras: the PipeWire and libcamera stand-ins were switched off.
    EXPECT_EQ(devices::list(devices::kVideoSource), std::vector<std::string>{kCam});
    // Both cameras are still there behind the single listed name: only list() drops duplicates.
    ASSERT_EQ(devices::devices(devices::kVideoSource).size(), 2u);

    // Sound sources in the monitor's order, without the monitor of the speakers.
    std::vector<std::string> monitor_order;
    // The expected order is taken from devices() instead of being written out, so the provider may
    // add its devices in any order. The set comparison further down then pins which names they
    // are.
    for (const auto& d : devices::devices(devices::kAudioSource)) monitor_order.push_back(display_name(d.get()));
    ASSERT_EQ(monitor_order.size(), 3u);
    std::erase(monitor_order, kSpeakersMonitor);
    EXPECT_EQ(devices::list(devices::kAudioSource), monitor_order);
    EXPECT_EQ(std::set<std::string>(monitor_order.begin(), monitor_order.end()),
              (std::set<std::string>{kCamMic, kHeadset}));
    EXPECT_TRUE(devices::list("Video/Sink").empty());
}

TEST_F(Devices, InitFromManyThreadsStartsOneThreadNamedDevices) {
    start_gst();
    hold();
    constexpr int kCallers = 16;
    // Lets all 16 callers go at the same moment, so that their init() calls really overlap.
    std::barrier together(kCallers);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            together.arrive_and_wait();
            devices::init();
        });
    for (auto& t : callers) t.join();
    // The provider is held inside its start, on the monitor's thread, so that thread is still there.
    ASSERT_TRUE(rig::wait_until([&] { return !starts().empty(); }));
    // Two checks cover two kinds of mistake: this one would see a second thread, and the single
    // log line below would show a second start made on the same thread.
    EXPECT_EQ(threads_named("devices"), 1);
    release();
    ASSERT_TRUE(devices::wait_ready(20s));
    EXPECT_EQ(starts(), std::vector<std::string>{"start devices"});
    // Its work done, the thread ends.
    EXPECT_TRUE(rig::wait_until([] { return threads_named("devices") == 0; }));
}

// Here init() runs before GStreamer is up, the reverse of the other cases. That one attempt is
// used up, and initialising GStreamer afterwards does not bring it back.
TEST_F(Devices, WithoutGStreamerTheMonitorNeverStarts) {
    devices::init();
    EXPECT_TRUE(rig::wait_until([] { return threads_named("devices") == 0; }));
    EXPECT_FALSE(devices::wait_ready(300ms));
    EXPECT_TRUE(devices::list(devices::kVideoSource).empty());
    // GStreamer coming up later changes nothing: the thread was started once and is gone.
    start_gst();
    EXPECT_FALSE(devices::wait_ready(300ms));
    EXPECT_FALSE(devices::ready());
    // An empty log shows that the provider was never entered. A start that is tried and fails does
    // leave a line, as the next case checks.
    EXPECT_TRUE(starts().empty());
}

TEST_F(Devices, AMonitorThatCannotStartWarnsOnceAndIsNotRetried) {
    // In place before the monitor starts, so the warning cannot slip past it.
    rig::LogCapture log;
    ::setenv("KELVRA_FAKE_DEVICES_FAIL", "1", 1);
    start_gst();
    devices::init();
    auto text = [&] {
        // The flush pushes out lines the logger may still be buffering. It runs on every poll,
        // since the warning can come at any time from the monitor's thread.
        kelvra::log::get("kelvra_media::input::devices")->flush();
        return log.text();
    };
    ASSERT_TRUE(rig::wait_until([&] { return text().find("device monitor could not start") != std::string::npos; }));
    // Each of these calls is a chance for a second attempt. One warning and one start line at the
    // end show that none of them made one.
    devices::init();
    EXPECT_TRUE(devices::list(devices::kAudioSource).empty());
    EXPECT_FALSE(devices::matching_microphone(kCam));
    EXPECT_FALSE(devices::wait_ready(300ms));
    EXPECT_EQ(rig::count(text(), "device monitor could not start"), 1u);
    EXPECT_EQ(starts().size(), 1u);
}

// ---------------------------------------------------------------- elements

TEST_F(Devices, CreateElementMatchesTheExactNameWithinTheClass) {
    start_gst();
    ASSERT_TRUE(devices::wait_ready(20s));
    // Of the two cameras with one name, the first in the monitor's order is used.
    const auto cameras = devices::devices(devices::kVideoSource);
    ASSERT_EQ(cameras.size(), 2u);
    const std::string first_pattern = property_text(cameras[0].get(), "kelvra.fake.pattern");
    // The cameras share a name, so only their pattern tells them apart. If the patterns were
    // equal, the check below could not show which camera was used.
    ASSERT_NE(first_pattern, property_text(cameras[1].get(), "kelvra.fake.pattern"));

    struct Case {
        std::string name;
        std::string_view device_class;
        std::string factory;  // empty: not found
        // Called only when a factory is expected. Rows with an empty factory leave it empty, and
        // calling an empty std::function throws.
        std::function<void(GstElement*)> check;
    };
    // Each failing row breaks one part of the match: letter case, a trailing space, the device
    // class, and a name that is empty.
    const std::vector<Case> cases = {
        {kCam, devices::kVideoSource, "videotestsrc",
         [&](GstElement* e) { EXPECT_EQ(enum_nick(e, "pattern"), first_pattern); }},
        // Left out of lists, but found by its name.
        {kSpeakersMonitor, devices::kAudioSource, "audiotestsrc",
         [](GstElement* e) {
             // g_object_get writes through an untyped pointer, so the variable must have the
             // property's exact type, here a double.
             gdouble freq = 0;
             g_object_get(e, "freq", &freq, nullptr);
             EXPECT_EQ(freq, 880.0);
         }},
        {"studio cam 4k pro", devices::kVideoSource, "", {}},
        {kCam + " ", devices::kVideoSource, "", {}},
        {kHeadset, devices::kVideoSource, "", {}},
        {"", devices::kAudioSource, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto element = devices::create_element(c.name, c.device_class);
        if (c.factory.empty()) {
            ASSERT_FALSE(element);
            EXPECT_EQ(element.error().text(), "device not found: " + c.name);
            continue;
        }
        ASSERT_TRUE(element) << element.error().text();
        EXPECT_EQ(factory_name(element->get()), c.factory);
        // A full reference of the caller's own, not a floating one.
        EXPECT_FALSE(g_object_is_floating(element->get()));
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(element->get()), 1);
        c.check(element->get());
    }
}

// ---------------------------------------------------------------- matching microphones

TEST(DeviceWords, NamesSplitLowerCasedWithoutStopWordsOrShortPieces) {
    // A word needs at least three bytes: "cam" stays while "4K" and "ab" go, and "äö" stays with
    // its four. "USB" and "v4l2" are long enough but go as stop words. Brackets, hyphens, commas
    // and underscores all split, and repeated words are kept.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"Studio Cam 4K Pro", {"studio", "cam", "pro"}},
        {"USB Camera", {}},
        {"The Video-Audio WEBCAM (v4l2)", {}},
        {"Mic Mic, mic", {"mic", "mic", "mic"}},
        {"ÉCLAIR_Kamera", {"éclair", "kamera"}},
        // Length counts UTF-8 bytes: two letters of two bytes each make a word.
        {"Äö ab", {"äö"}},
        // Full case mapping: a capital sigma at the end of a word becomes the final form.
        {"ΣΤΟΥΝΤΙΟΣ", {"στουντιος"}},
        {"", {}},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(devices::words(name), want) << name;
}

TEST(DeviceWords, BestMatchScoresSharedWords) {
    struct Case {
        std::string camera;
        std::vector<std::string> candidates;
        std::optional<std::string> want;
    };
    // The score is the number of words in the candidate that the camera also has. For "Studio Cam
    // 4K Pro" the microphone scores 3 (studio, cam, pro) and the headset 0. "Pro Pro Pro Mic"
    // scores 3 against 2 for "Studio Pro Mic". One shared word is enough, as with "HD 4K Cam", but
    // a score of zero gives no match.
    const std::vector<Case> cases = {
        {"Studio Cam 4K Pro", {"Headset Microphone", "Microphone (Studio Cam 4K Pro)"}, "Microphone (Studio Cam 4K Pro)"},
        {"Studio Cam 4K Pro", {"Microphone (Studio Cam 4K Pro)", "Headset Microphone"}, "Microphone (Studio Cam 4K Pro)"},
        {"USB Camera", {"USB Camera Microphone", "Camera Audio"}, std::nullopt},
        {"HD 4K Cam", {"HD 4K Cam"}, {"HD 4K Cam"}},
        {"AB CD", {"AB CD"}, std::nullopt},
        {"Studio Cam", {"Headset Microphone"}, std::nullopt},
        {"Studio Cam", {}, std::nullopt},
        // Equal scores: the later candidate.
        {"Studio Cam", {"Studio Mic A", "Studio Mic B", "Headset"}, "Studio Mic B"},
        // Repeats in a candidate count each time.
        {"Studio Pro", {"Pro Pro Pro Mic", "Studio Pro Mic"}, "Pro Pro Pro Mic"},
        {"ÉCLAIR Kamera", {"Headset", "Mikrofon (éclair)"}, "Mikrofon (éclair)"},
        {"ΣΤΟΥΝΤΙΟΣ Cam", {"Μικρόφωνο στουντιος", "Headset"}, "Μικρόφωνο στουντιος"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.camera);
        EXPECT_EQ(devices::best_match(c.camera, c.candidates), c.want);
    }
}

TEST_F(Devices, MatchingMicrophoneNeverSuggestsAnOutputMonitor) {
    start_gst();
    // Held in its start, so the monitor cannot be ready yet however late this thread runs.
    hold();
    EXPECT_FALSE(devices::matching_microphone(kCam)) << "nothing before the monitor is ready";
    release();
    ASSERT_TRUE(devices::wait_ready(20s));
    // The speakers' monitor shares four words with the camera, the camera's microphone three.
    EXPECT_EQ(devices::matching_microphone(kCam), kCamMic);
    // "USB Camera" is made of stop words only, so it has nothing to score with even when the
    // monitor is ready. "Headset" shares one word with the headset microphone, and that is enough.
    EXPECT_EQ(devices::matching_microphone("USB Camera"), std::nullopt);
    EXPECT_EQ(devices::matching_microphone("Headset"), kHeadset);
}

// ---------------------------------------------------------------- inputs and the probe

struct Run {
    // The whole output serves for counting and finding text, the split lines for exact comparison.
    // Both stay empty if the probe could not be run.
    kelvra::process::Finished finished;
    std::vector<std::string> lines;
};

Run probe(const std::vector<std::string>& args) {
    std::vector<std::string> argv{KELVRA_MEDIA_PROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    kelvra::process::Options opt;
    opt.output = kelvra::process::Output::Capture;
    auto run = kelvra::process::run(argv, 30000ms, opt);
    Run r;
    if (!run) {
        // ASSERT macros need a function that returns void, so the failure is recorded by hand and
        // an empty result returned. An exit code other than zero does not come this way: it is
        // left in finished for the caller to check.
        ADD_FAILURE() << run.error().text();
        return r;
    }
    r.finished = *run;
    std::istringstream in(run->output);
    for (std::string line; std::getline(in, line);) r.lines.push_back(line);
    return r;
}

nlohmann::json report(const Run& r) {
    // Log lines can stand in the same output, so the report is the first line that opens with a
    // brace. Parsing does not throw: broken JSON gives a discarded value and a missing report
    // gives null, and the caller's is_object() check rejects both.
    for (const auto& line : r.lines)
        if (line.starts_with("{")) return nlohmann::json::parse(line, nullptr, false);
    return {};
}

TEST_F(Devices, CameraAndMicrophoneInputsThroughTheProbe) {
    struct Case {
        const char* name;
        std::string kind;
        bool picture;
        bool sound;
        int camera_audio_warnings;
        std::optional<std::string> error;
    };
    // A microphone that is not found costs only the sound: the picture still comes and a warning
    // is logged. A null or empty microphone name means no sound was asked for, so there is no
    // warning. A camera that is not found ends up in the report's error instead.
    const std::vector<Case> cases = {
        {"camera with its microphone",
         R"j({"Camera":{"device":"Studio Cam 4K Pro","audio":"Microphone (Studio Cam 4K Pro)"}})j", true, true, 0, {}},
        {"unknown microphone", R"j({"Camera":{"device":"Studio Cam 4K Pro","audio":"No Such Mic"}})j", true, false, 1, {}},
        {"empty microphone name", R"j({"Camera":{"device":"Studio Cam 4K Pro","audio":""}})j", true, false, 0, {}},
        {"no microphone", R"j({"Camera":{"device":"Studio Cam 4K Pro","audio":null}})j", true, false, 0, {}},
        {"microphone", R"j({"Microphone":{"device":"Headset Microphone"}})j", false, true, 0, {}},
        {"unknown camera", R"j({"Camera":{"device":"No Such Cam","audio":null}})j", false, false, 0,
         "device not found: No Such Cam"},
    };
    ::setenv("KELVRA_LOG", "warn", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = probe({"--kind", c.kind, "--size", "320x180", "--ms", "1000"});
        // The probe exits with success even for the unknown camera; that failure shows only in the
        // report.
        ASSERT_TRUE(r.finished.ok()) << r.finished.output;
        auto rep = report(r);
        ASSERT_TRUE(rep.is_object()) << r.finished.output;
        EXPECT_EQ(rep["frame"].is_null(), !c.picture) << rep.dump();
        if (c.picture) {
            EXPECT_EQ(rep["frame"], nlohmann::json::array({320, 180}));
        }
        EXPECT_EQ(rep["has_audio"], c.sound) << rep.dump();
        if (c.sound) {
            // The flag alone would not prove that samples arrive, so the level has to be clearly
            // above silence.
            EXPECT_GT(rep["peaks"][0].get<double>(), 0.1);
        }
        EXPECT_EQ(rig::count(r.finished.output, "camera audio"), static_cast<std::size_t>(c.camera_audio_warnings))
            << r.finished.output;
        if (c.camera_audio_warnings > 0) {
            EXPECT_NE(r.finished.output.find("camera audio No Such Mic: device not found: No Such Mic"), std::string::npos);
        }
        if (c.error) {
            EXPECT_EQ(rep["error"], *c.error);
        } else {
            EXPECT_TRUE(rep["error"].is_null()) << rep.dump();
        }
    }
}

TEST_F(Devices, ProbeListsAndMatchesRightAway) {
    // The way a person tries it: a fresh process, asked at once.
    auto cams = probe({"--list", "Video/Source"});
    ASSERT_TRUE(cams.finished.ok()) << cams.finished.output;
    // Counts one exact line instead of comparing the whole list: the rank changes in start_gst()
    // never reach the child process, so other devices may be listed too. One line for two cameras
    // shows that duplicates are dropped here as well.
    EXPECT_EQ(std::count(cams.lines.begin(), cams.lines.end(), kCam), 1) << cams.finished.output;

    auto mics = probe({"--list", "Audio/Source"});
    ASSERT_TRUE(mics.finished.ok()) << mics.finished.output;
    EXPECT_EQ(std::count(mics.lines.begin(), mics.lines.end(), kCamMic), 1) << mics.finished.output;
    EXPECT_EQ(std::count(mics.lines.begin(), mics.lines.end(), kSpeakersMonitor), 0) << mics.finished.output;

    auto match = probe({"--match", kCam});
    ASSERT_TRUE(match.finished.ok()) << match.finished.output;
    EXPECT_EQ(std::count(match.lines.begin(), match.lines.end(), kCamMic), 1) << match.finished.output;

    auto none = probe({"--match", "USB Camera"});
    // No match is reported through exit code 1, so ok() is not asserted here as it is for the
    // other runs.
    EXPECT_EQ(none.finished.code, 1) << none.finished.output;
    EXPECT_EQ(std::count(none.lines.begin(), none.lines.end(), kCamMic), 0);
}

}  // namespace

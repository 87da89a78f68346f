/*
 * Checks the callbacks that carry pictures and sound into the slots of whoever owns them. A frame
 * callback replaces the slot's frame, a sound callback appends to a capped queue, and the input
 * kind also sets a sound mark. Owners differ in lifetime: input callbacks hold theirs weakly and
 * do nothing once it is gone, while peer callbacks share ownership of their media. Most tests call
 * the callbacks directly; the last one runs them inside GStreamer sink bins, to show that they are
 * freed with the pipeline.
 */
#include <atomic>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "kelvra/media/sinks/handlers.hpp"

using kelvra_media::frame::Frame;
using namespace kelvra_media::sinks;

namespace {

// Stand-ins for the owners: an input (weakly held, with a sound mark) and a call peer's media.
struct Input {
    FrameSlot frame;
    AudioSlot audio;
    // Atomic because the sound callback sets it, in the pipeline test from a streaming thread,
    // while the test thread reads it.
    std::atomic<bool> has_audio{false};
};
struct PeerMedia {
    FrameSlot frame;
    AudioSlot audio;
};

// Each sample's value is its position, so a comparison shows which samples were kept and in what
// order: ramp(8000, 32000) runs from 8000 to 39999. Floats hold whole numbers of this size
// exactly.
std::vector<float> ramp(float from, std::size_t n) {
    std::vector<float> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

// Copies the queue under the slot's lock. The copy is complete before the guard lets go, so the
// caller can compare it without locking.
std::vector<float> queued(const AudioSlot& a) {
    std::lock_guard g(a.lock);
    return {a.queue.samples.begin(), a.queue.samples.end()};
}

}  // namespace

TEST(Handlers, EachFrameReplacesTheSlotAndReleasesTheOld) {
    auto input = std::make_shared<Input>();
    auto media = std::make_shared<PeerMedia>();
    const std::vector<std::pair<std::string, FrameCallback>> handlers = {
        {"input", input_frame_handler(std::weak_ptr(input), &Input::frame)},
        {"peer", peer_frame_handler(media, &PeerMedia::frame)},
    };
    // In the same order as the handlers, since one index picks from both lists.
    const std::vector<FrameSlot*> slots = {&input->frame, &media->frame};
    for (std::size_t i = 0; i < handlers.size(); ++i) {
        FrameSlot& slot = *slots[i];
        EXPECT_EQ(slot.get(), nullptr);
        handlers[i].second(Frame::solid(2, 2, 0xff0000ffu));
        // Weak, so that the test does not keep the frame alive itself. The slot is then its only
        // owner, and the next frame must make this pointer expire.
        std::weak_ptr<const Frame> first = slot.get();
        ASSERT_FALSE(first.expired()) << handlers[i].first;
        EXPECT_EQ(*first.lock(), Frame::solid(2, 2, 0xff0000ffu));

        handlers[i].second(Frame::solid(3, 1, 0xff00ff00u));
        EXPECT_TRUE(first.expired()) << handlers[i].first << ": the old frame is still held";
        EXPECT_EQ(*slot.get(), Frame::solid(3, 1, 0xff00ff00u));
    }
}

// However the sound is split into pushes, the queue must hold the newest 32000 samples and nothing
// older.
TEST(Handlers, QueueKeepsExactlyTheNewest32000) {
    struct Case {
        const char* name;
        std::vector<std::size_t> pushes;
    };
    const std::vector<Case> cases = {
        {"one buffer of 40000", {40000}},
        {"two buffers of 20000", {20000, 20000}},
        {"many small buffers", std::vector<std::size_t>(33, 1000)},
        {"exactly full", {32000}},
        {"below the cap", {100, 900}},
    };
    for (const Case& c : cases) {
        AudioSlot audio;
        std::size_t total = 0;
        for (std::size_t n : c.pushes) {
            // Each push continues where the last one stopped, so all pushes form one ramp.
            audio.push(ramp(static_cast<float>(total), n));
            total += n;
        }
        // For two pushes of 20000, 32000 of the 40000 are kept and the queue starts at 8000, a cut
        // in the middle of the first push.
        const std::size_t kept = std::min<std::size_t>(total, 32000);
        EXPECT_EQ(queued(audio), ramp(static_cast<float>(total - kept), kept)) << c.name;
    }
}

TEST(Handlers, InputSoundMarksAndQueuesPeerSoundOnlyQueues) {
    auto input = std::make_shared<Input>();
    auto as_peer = std::make_shared<Input>();  // same fields, but wired as a peer: no mark
    auto input_sound = input_sound_handler(std::weak_ptr(input), &Input::audio, &Input::has_audio);
    auto peer_sound = peer_sound_handler(as_peer, &Input::audio);

    EXPECT_FALSE(input->has_audio);
    input_sound({0.5f, -0.5f});
    peer_sound({0.25f, -0.25f});
    // With the two samples before it this makes 40002, so those two and the first 8000 of the ramp
    // have to go.
    peer_sound(ramp(0, 40000));
    EXPECT_TRUE(input->has_audio);
    EXPECT_FALSE(as_peer->has_audio);
    EXPECT_EQ(queued(input->audio), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(queued(as_peer->audio), ramp(8000, 32000));
}

TEST(Handlers, InputHandlersDoNotKeepTheirOwnerAndDropAfterIt) {
    auto input = std::make_shared<Input>();
    std::weak_ptr<Input> watch = input;
    auto on_frame = input_frame_handler(std::weak_ptr(input), &Input::frame);
    auto on_sound = input_sound_handler(std::weak_ptr(input), &Input::audio, &Input::has_audio);
    // Drops the only strong reference; had either callback kept one, the watch would not expire.
    input.reset();
    EXPECT_TRUE(watch.expired());
    // Nothing left to fill: the calls are harmless and bring nothing back to life.
    on_frame(Frame::solid(4, 4, 0xffffffffu));
    on_sound(ramp(0, 64));
    EXPECT_TRUE(watch.expired());
}

TEST(Handlers, PeerHandlersKeepTheirMediaAlive) {
    auto media = std::make_shared<PeerMedia>();
    std::weak_ptr<PeerMedia> watch = media;
    auto on_frame = peer_frame_handler(media, &PeerMedia::frame);
    auto on_sound = peer_sound_handler(media, &PeerMedia::audio);
    media.reset();
    ASSERT_FALSE(watch.expired());
    on_frame(Frame::solid(1, 1, 0xff000000u));
    on_sound({1.0f, 2.0f});
    EXPECT_EQ(*watch.lock()->frame.get(), Frame::solid(1, 1, 0xff000000u));
    EXPECT_EQ(queued(watch.lock()->audio), (std::vector<float>{1.0f, 2.0f}));
    // Each callback holds its own reference to the media, so both must go before it is freed.
    on_frame = nullptr;
    on_sound = nullptr;
    EXPECT_TRUE(watch.expired());
}

TEST(Handlers, BinsFillTheSlotsAndFreeTheirHandlersWithThePipeline) {
    gst_init(nullptr, nullptr);
    auto input = std::make_shared<Input>();
    auto media = std::make_shared<PeerMedia>();
    auto vbin = video_sink_bin(32, 24, input_frame_handler(std::weak_ptr(input), &Input::frame));
    auto abin = audio_sink_bin(input_sound_handler(std::weak_ptr(input), &Input::audio, &Input::has_audio));
    auto pbin = audio_sink_bin(peer_sound_handler(media, &PeerMedia::audio));
    ASSERT_TRUE(vbin && abin && pbin);
    // One reference is the test's own and the other belongs to the callback inside the bin;
    // building the bin must leave no further copy.
    EXPECT_EQ(media.use_count(), 2);

    GError* err = nullptr;
    // Two separate chains in one description. The queues give each branch of the tee its own
    // thread; without them the first sink to wait for its preroll would block the other branch.
    GstElement* pipeline = gst_parse_launch(
        "videotestsrc num-buffers=3 ! video/x-raw,width=320,height=240 ! identity name=v "
        "audiotestsrc num-buffers=3 ! tee name=t ! queue name=a t. ! queue name=b",
        &err);
    ASSERT_EQ(err, nullptr) << err->message;
    // The pipeline takes over the bins, so they are not released one by one.
    gst_bin_add_many(GST_BIN(pipeline), *vbin, *abin, *pbin, nullptr);
    auto link = [&](const char* from, GstElement* to) {
        // The lookup returns a new reference, which is given back after linking.
        GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), from);
        EXPECT_TRUE(gst_element_link(e, to)) << from;
        gst_object_unref(e);
    };
    link("v", *vbin);
    link("a", *abin);
    link("b", *pbin);

    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    GstBus* bus = gst_element_get_bus(pipeline);
    // The pipeline reports the end only after every sink has reached it, so the slots are filled
    // by then.
    GstMessage* msg =
        gst_bus_timed_pop_filtered(bus, 20 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    ASSERT_NE(msg, nullptr);
    EXPECT_EQ(GST_MESSAGE_TYPE(msg), GST_MESSAGE_EOS);
    gst_message_unref(msg);
    gst_object_unref(bus);

    auto frame = input->frame.get();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 32u);
    EXPECT_EQ(frame->height, 24u);
    EXPECT_TRUE(input->has_audio);
    EXPECT_FALSE(queued(input->audio).empty());
    EXPECT_FALSE(queued(media->audio).empty());

    // Disposing the pipeline drops the bins, their callbacks and what those hold.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Back to the test's own reference, so the callback in the bin has been destroyed.
    EXPECT_EQ(media.use_count(), 1);
}

// The sound queue's cuts: dropping old sound without a click, and holding a drained queue's backlog
// down without eating a bursty producer's jitter room.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kelvra/media/sinks/audio_queue.hpp"

namespace {

using kelvra_media::sinks::AudioQueue;
using kelvra_media::sinks::QueueHold;

AudioQueue ramp(std::size_t pairs, float left_step, float right_step) {
    AudioQueue q;
    for (std::size_t i = 0; i < pairs; ++i) {
        q.samples.push_back(left_step * static_cast<float>(i));
        q.samples.push_back(right_step * static_cast<float>(i));
    }
    return q;
}

TEST(AudioQueueDrop, DropsWholePairsAndFadesAcrossTheCut) {
    // Left counts up by 1, right by -1: the channels must stay apart and in order.
    AudioQueue q = ramp(1000, 1.0f, -1.0f);
    q.drop_front(601, 4);  // an odd count keeps whole pairs: 300 pairs go
    ASSERT_EQ(q.samples.size(), 1400u);
    // The first four pairs blend what would have played next (pairs 0..3) into pairs 300..303.
    for (std::size_t i = 0; i < 4; ++i) {
        const float in = static_cast<float>(i + 1) / 5.0f;
        EXPECT_FLOAT_EQ(q.samples[2 * i], (300.0f + i) * in + static_cast<float>(i) * (1.0f - in)) << i;
        EXPECT_FLOAT_EQ(q.samples[2 * i + 1], -((300.0f + i) * in + static_cast<float>(i) * (1.0f - in))) << i;
    }
    // After the fade the sound is untouched.
    EXPECT_EQ(q.samples[8], 304.0f);
    EXPECT_EQ(q.samples[9], -304.0f);
    EXPECT_EQ(q.samples.back(), -999.0f);
}

TEST(AudioQueueDrop, NoStepLargerThanTheSoundItselfAtTheCut) {
    // A sine dropped at an arbitrary point: with the fade, no jump between neighbours is larger than
    // the sine's own steepest step plus a little.
    AudioQueue q;
    const float w = 2.0f * 3.14159265f * 440.0f / 48000.0f;
    for (int i = 0; i < 4000; ++i) {
        const float s = 0.8f * std::sin(w * i);
        q.samples.push_back(s);
        q.samples.push_back(s);
    }
    q.drop_front(2 * 37);
    const float steepest = 0.8f * w;
    for (std::size_t i = 2; i < q.samples.size(); i += 2)
        ASSERT_LE(std::fabs(q.samples[i] - q.samples[i - 2]), 1.6f * steepest + 0.02f) << i / 2;
}

TEST(AudioQueueDrop, EdgeCases) {
    AudioQueue q = ramp(10, 1.0f, 1.0f);
    q.drop_front(0);
    EXPECT_EQ(q.samples.size(), 20u);
    q.drop_front(1);  // less than a pair
    EXPECT_EQ(q.samples.size(), 20u);
    q.drop_front(18);  // one pair left: nothing after the cut to fade into
    ASSERT_EQ(q.samples.size(), 2u);
    q.drop_front(100);
    EXPECT_TRUE(q.samples.empty());
}

TEST(QueueHold, CutsOnlyABacklogThatStayedAllWindowLong) {
    const std::size_t period = 3200;  // one 30 fps period of stereo samples
    struct Case {
        const char* what;
        std::vector<std::size_t> after_drains;  // one window of 4 periods
        std::size_t cut;
    };
    const Case cases[] = {
        {"empty after every drain", {0, 0, 0, 0}, 0},
        {"bursty: reaches zero once", {2048, 0, 2048, 1024}, 0},
        {"within the allowance", {800, 900, 800, 1000}, 0},
        {"a standing backlog", {4000, 5000, 4100, 6000}, 4000 - period / 8},
        {"backlog of a stall", {16000, 16000, 16000, 16000}, 16000 - period / 8},
    };
    for (const auto& c : cases) {
        QueueHold hold(period, 4);
        std::size_t cut = 0;
        for (std::size_t i = 0; i < c.after_drains.size(); ++i) {
            const std::size_t got = hold.after_drain(c.after_drains[i]);
            if (i + 1 < c.after_drains.size()) EXPECT_EQ(got, 0u) << c.what << ": decides once per window";
            cut = got;
        }
        EXPECT_EQ(cut, c.cut) << c.what;
    }
}

}  // namespace

// The avatar cache's pure side: file names, the centred square, the Catmull-Rom scaling against a
// plain reference, and pruning by age.

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "avatars/cache.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/files.hpp"

using namespace kelvra_4::avatars;
using kelvra_media::frame::Frame;
namespace fs = std::filesystem;

namespace {

// Each pixel tells where it came from: R = x, G = y (both below 256 here), B = 7, A = 255.
Frame positions(std::uint32_t w, std::uint32_t h) {
    Frame f = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Four bytes a pixel, row after row; the cast makes the index arithmetic run in size_t
            // rather than 32 bits.
            std::uint8_t* p = f.data.data() + (std::size_t{y} * w + x) * 4;
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = 7;
            p[3] = 255;
        }
    return f;
}

// The standard fixes the sequence mt19937 gives for a seed, so a failing picture comes back the
// same on each run. Alpha is random too.
Frame noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
    Frame f = Frame::new_(w, h);
    std::mt19937 rng(seed);
    for (auto& b : f.data) b = static_cast<std::uint8_t>(rng());
    return f;
}

// The filter written the slow, obvious way: every output pixel sums its full 2-D neighbourhood in
// double precision.
Frame reference_scale(const Frame& src, std::uint32_t w, std::uint32_t h) {
    // The Catmull-Rom cubic by distance from the centre: 1 at 0, 0.5625 at 0.5, 0 at 1, -0.0625 at
    // 1.5, and 0 from 2 on.
    auto kernel = [](double x) {
        x = std::fabs(x);
        if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
        if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
        return 0.0;
    };
    // Gives the weight of each source pixel along one axis for output pixel d. Shrinking widens
    // the kernel by the ratio so that no source pixel is skipped; growing leaves it at its own
    // width. From 4 pixels to 2, the ratio is 2 and output 0 is centred at 1.0, so source pixel 0,
    // centred at 0.5, lies 0.25 kernel steps away.
    auto axis = [&](std::uint32_t from, std::uint32_t to, std::uint32_t d) {
        const double ratio = double(from) / to, widen = std::max(ratio, 1.0);
        const double centre = (d + 0.5) * ratio;
        std::vector<double> w(from, 0.0);
        double sum = 0;
        for (std::uint32_t s = 0; s < from; ++s) {
            // Only a shortcut: the kernel is already zero beyond 2 * widen, and the extra 1 is
            // slack.
            if (std::fabs(s + 0.5 - centre) > 2 * widen + 1) continue;
            w[s] = kernel((s + 0.5 - centre) / widen);
            sum += w[s];
        }
        // Near an edge part of the kernel falls outside the picture. Dividing by the sum brings
        // the weights back to 1, without which the borders would change in brightness.
        for (double& v : w) v /= sum;
        return w;
    };
    Frame out = Frame::new_(w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        const auto wy = axis(src.height, h, y);
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto wx = axis(src.width, w, x);
            for (int c = 0; c < 4; ++c) {
                double acc = 0;
                for (std::uint32_t sy = 0; sy < src.height; ++sy) {
                    if (wy[sy] == 0) continue;
                    for (std::uint32_t sx = 0; sx < src.width; ++sx)
                        acc += wy[sy] * wx[sx] * src.data[(std::size_t{sy} * src.width + sx) * 4 + c];
                }
                // The kernel's negative parts can carry a sum below 0 or above 255, so it is
                // clamped before the cast, which would otherwise wrap.
                out.data[(std::size_t{y} * w + x) * 4 + c] =
                    static_cast<std::uint8_t>(std::clamp(std::lround(acc), 0L, 255L));
            }
        }
    }
    return out;
}

TEST(AvatarCache, FileNames) {
    // Exact names are pinned because a changed naming would no longer find the pictures already in
    // the cache.
    EXPECT_EQ(file_name(""), "cbf29ce484222325.png");
    EXPECT_EQ(file_name("a"), "af63dc4c8601ec8c.png");
    EXPECT_EQ(file_name("foobar"), "85944171f73967e8.png");
    const std::string url = "https://cdn.example/Avatar.png";
    // Case, a trailing slash and a leading space each give another name: the address is used as it
    // stands, not normalised.
    const std::vector<std::string> variants{url, "https://cdn.example/avatar.png", url + "/", " " + url};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        // 16 hex digits and ".png" make 20 characters.
        EXPECT_EQ(file_name(variants[i]).size(), 20u);
        for (std::size_t j = i + 1; j < variants.size(); ++j)
            EXPECT_NE(file_name(variants[i]), file_name(variants[j])) << variants[i] << " / " << variants[j];
    }
}

TEST(AvatarCache, CacheFolderFollowsLocalData) {
    const fs::path data = kelvra::testing::temp_dir("xdg-data");
    kelvra::testing::EnvGuard env;
    env.set("XDG_DATA_HOME", data.c_str());
    EXPECT_EQ(cache_dir(), data / "kelvra" / "social-avatars");
    EXPECT_FALSE(fs::exists(data / "kelvra"));  // asking does not create it
}

TEST(AvatarCache, CentreSquare) {
    struct Case {
        std::uint32_t w, h, side, left, top;
    };
    // An odd margin leaves its extra pixel at the right or bottom: 9 wide cut to 4 leaves 5, so
    // the square starts at 2 and 3 are dropped after it.
    for (const Case c : {Case{300, 200, 200, 50, 0}, Case{201, 200, 200, 0, 0}, Case{200, 203, 200, 0, 1},
                         Case{1, 1, 1, 0, 0}, Case{9, 4, 4, 2, 0}}) {
        const Frame sq = centre_square(positions(c.w, c.h));
        ASSERT_EQ(sq.width, c.side);
        ASSERT_EQ(sq.height, c.side);
        EXPECT_EQ(sq.data[0], c.left) << c.w << "x" << c.h;
        EXPECT_EQ(sq.data[1], c.top) << c.w << "x" << c.h;
        // The first pixel proves where the square starts and the last where it ends: for 300x200
        // the last red is 50 + 200 - 1 = 249, which still fits a byte.
        const std::uint8_t* last = sq.data.data() + sq.data.size() - 4;
        EXPECT_EQ(last[0], c.left + c.side - 1);
        EXPECT_EQ(last[1], c.top + c.side - 1);
    }
}

TEST(AvatarCache, ScaledToTheSideWithCatmullRom) {
    // One pixel fills the whole square with its colour.
    auto one = avatar_picture(Frame::solid(1, 1, 0x80402010));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, Frame::solid(kSide, kSide, 0x80402010));

    // A frame without pixels gives an error, not a blank picture.
    EXPECT_EQ(avatar_picture(Frame{}).error().text(), "empty image");

    // Against the reference, shrinking, growing and at the same size, on pictures of random bytes.
    struct Case {
        std::uint32_t w, h;
    };
    // The pictures that are not square also pass through the crop: 300x200 is scaled from 200x200,
    // and 17x40 from 17x17.
    for (const Case c : {Case{300, 200}, Case{331, 331}, Case{50, 50}, Case{17, 40}, Case{128, 128}}) {
        const Frame src = noise(c.w, c.h, c.w * 1000 + c.h);
        auto got = avatar_picture(src);
        ASSERT_TRUE(got);
        ASSERT_EQ(got->width, kSide);
        ASSERT_EQ(got->height, kSide);
        const Frame want = reference_scale(centre_square(src), kSide, kSide);
        int worst = 0;
        for (std::size_t i = 0; i < want.data.size(); ++i) worst = std::max(worst, std::abs(got->data[i] - want.data[i]));
        // One step of difference is allowed for rounding, as the reference works in doubles and
        // rounds only once, at the end.
        EXPECT_LE(worst, 1) << c.w << "x" << c.h;
    }
    // The same size is the identity: the cubic is 1 at its centre and 0 at whole steps.
    const Frame same = noise(kSide, kSide, 5);
    EXPECT_EQ(*avatar_picture(same), same);
}

TEST(AvatarCache, PruneByAge) {
    const fs::path dir = kelvra::testing::temp_dir("avatars");
    const auto now = fs::file_time_type::clock::now();
    const auto day = std::chrono::hours(24);
    struct Entry {
        std::string name;
        fs::file_time_type written;
        bool stays;
    };
    // The age limit is inclusive: a file of exactly kMaxAge stays. A date in the future stays as
    // well, and the ending makes no difference.
    const std::vector<Entry> entries{
        {"old.png", now - 31 * day, false},
        {"leftover.tmp", now - 40 * day, false},
        {"recent.png", now - 29 * day, true},
        {"exactly.png", now - kMaxAge, true},
        {"future.png", now + 400 * day, true},
    };
    for (const auto& e : entries) {
        std::ofstream(dir / e.name) << "x";
        // The stream above is a temporary, closed at the end of its statement, so no later write
        // can replace the time set here.
        fs::last_write_time(dir / e.name, e.written);
    }
    fs::create_directory(dir / "old-folder");
    fs::last_write_time(dir / "old-folder", now - 60 * day);
    std::ofstream(dir / "old-folder" / "inside") << "x";
    // Creating the file inside renewed the folder's own time, so it is set back again; otherwise
    // the folder would stay for being recent and not for being full.
    fs::last_write_time(dir / "old-folder", now - 60 * day);

    // The same `now` that dated the entries is passed in, which keeps the exact-age case exact
    // however long the setup took.
    prune(dir, now);
    for (const auto& e : entries) EXPECT_EQ(fs::exists(dir / e.name), e.stays) << e.name;
    EXPECT_TRUE(fs::exists(dir / "old-folder"));  // not empty: its deletion fails and is ignored

    prune(dir / "missing", now);  // nothing to list: nothing happens
}

}  // namespace

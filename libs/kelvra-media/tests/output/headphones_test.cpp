// The headphone pipeline's description; the studio's engine tests play it into a private sound server.
#include <gtest/gtest.h>

#include "kelvra/media/output/headphones.hpp"

namespace {

using kelvra_media::output::Headphones;

TEST(Headphones, TheDescriptionIsALeakyLiveFeedOfTheDefaultOutput) {
    EXPECT_EQ(Headphones::description(),
              "appsrc name=src is-live=true format=time do-timestamp=true "
              "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
              "queue leaky=downstream max-size-time=200000000 ! audioconvert ! audioresample ! "
              "autoaudiosink sync=false");
}

}  // namespace

// Encoder choice against invented machines, and the wording of pipeline errors.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/output/encoder.hpp"
#include "rig.hpp"

namespace {

using namespace kelvra_media::output;

// Runs the encoder choice against invented sets of installed elements and compares the exact
// launch text that comes back. A video preference is tried first, then the software encoders with
// a logged warning, and an error results when those are missing too; sound has a single ordered
// list and no preference. One test uses the default lookup instead and so depends on the plugins
// of the machine. The remaining tests cover the encoder names and the mapping from raw pipeline
// messages to texts for the user.
FactoryExists only(std::set<std::string, std::less<>> installed) {
    return [installed = std::move(installed)](std::string_view name) { return installed.contains(name); };
}

TEST(OutputVideoEncoder, PicksThePreferredFamilyInOrderWithItsOwnUnits) {
    struct Case {
        Encoder pref;
        std::set<std::string, std::less<>> installed;
        std::string want;
    };
    // The bitrate comes in as kbit/s, but openh264enc takes bit/s, so 6000 becomes 6000000. The
    // key-frame distance is 2 x 30 = 60 frames, under a property name that differs between
    // encoders. Where two elements of the preferred family are installed, the result shows their
    // order: nvh264enc beats nvcudah264enc. The order inside the braces means nothing, because a
    // set sorts its names.
    const std::vector<Case> cases = {
        {Encoder::Cpu, {"x264enc", "openh264enc"},
         "x264enc bitrate=6000 tune=zerolatency speed-preset=veryfast key-int-max=60"},
        {Encoder::Cpu, {"openh264enc", "nvh264enc"}, "openh264enc bitrate=6000000 gop-size=60"},
        {Encoder::Nvidia, {"nvd3d11h264enc", "x264enc"}, "nvd3d11h264enc bitrate=6000 gop-size=60 zerolatency=true"},
        {Encoder::Nvidia, {"nvcudah264enc", "nvh264enc"}, "nvh264enc bitrate=6000 gop-size=60 zerolatency=true"},
        {Encoder::IntelAmd, {"vah264lpenc", "amfh264enc"}, "vah264lpenc bitrate=6000 key-int-max=60"},
        {Encoder::IntelAmd, {"qsvh264enc", "vaapih264enc"}, "qsvh264enc bitrate=6000 gop-size=60"},
        {Encoder::IntelAmd, {"vaapih264enc", "amfh264enc"}, "vaapih264enc bitrate=6000 keyframe-period=60"},
        {Encoder::IntelAmd, {"amfh264enc", "x264enc"}, "amfh264enc bitrate=6000 gop-size=60"},
        {Encoder::System, {"mfh264enc", "vtenc_h264"}, "mfh264enc bitrate=6000 gop-size=60 low-latency=true"},
        {Encoder::System, {"vtenc_h264_hw"}, "vtenc_h264_hw bitrate=6000 max-keyframe-interval=60 realtime=true"},
    };
    for (const auto& c : cases) {
        auto got = video_encoder(c.pref, 30, 6000, only(c.installed));
        ASSERT_TRUE(got) << encoder_name(c.pref) << ": " << got.error().text();
        EXPECT_EQ(*got, c.want) << encoder_name(c.pref);
    }
    // The key-frame interval follows the frame rate.
    EXPECT_EQ(*video_encoder(Encoder::Cpu, 25, 2500, only({"x264enc"})),
              "x264enc bitrate=2500 tune=zerolatency speed-preset=veryfast key-int-max=50");
}

TEST(OutputVideoEncoder, MissingFamilyFallsBackToSoftwareWithAWarning) {
    // Has to exist before the calls below, whose warnings it collects.
    rig::LogCapture log;
    auto got = video_encoder(Encoder::Nvidia, 30, 6000, only({"x264enc"}));
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "x264enc bitrate=6000 tune=zerolatency speed-preset=veryfast key-int-max=60");
    // nvh264enc is installed but belongs to another family: the fallback goes to software, not to
    // other hardware.
    auto got2 = video_encoder(Encoder::IntelAmd, 30, 6000, only({"openh264enc", "nvh264enc"}));
    ASSERT_TRUE(got2);
    EXPECT_EQ(*got2, "openh264enc bitrate=6000000 gop-size=60");
    // A preferred family that is present warns about nothing.
    ASSERT_TRUE(video_encoder(Encoder::Cpu, 30, 6000, only({"x264enc"})));

    auto text = log.text();
    EXPECT_NE(text.find("warning kelvra_media::output: Nvidia encoder not available, using x264enc"), std::string::npos)
        << text;
    EXPECT_NE(text.find("IntelAmd encoder not available, using openh264enc"), std::string::npos) << text;
    // The capture spans all three calls, so this also covers the last one, where the preference
    // was met.
    EXPECT_EQ(text.find("Cpu encoder not available"), std::string::npos) << text;
}

TEST(OutputVideoEncoder, NoSoftwareEncoderFailsEvenWithHardwareOnes) {
    // Hardware encoders are no substitute for a missing software one when Cpu is asked for.
    auto all_hw = only({"nvh264enc", "vah264enc", "mfh264enc", "vtenc_h264"});
    auto got = video_encoder(Encoder::Cpu, 30, 6000, all_hw);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(), "no H.264 encoder installed");
    // On a bare machine the error is the same whatever the preference.
    for (auto pref : {Encoder::Cpu, Encoder::Nvidia, Encoder::IntelAmd, Encoder::System}) {
        auto none = video_encoder(pref, 30, 6000, only({}));
        ASSERT_FALSE(none);
        EXPECT_EQ(none.error().text(), "no H.264 encoder installed");
    }
}

TEST(OutputAudioEncoder, TriesTheListInOrder) {
    struct Case {
        std::set<std::string, std::less<>> installed;
        std::string want;
    };
    // The first five cases install rivals and so show the order; the last shows that vtenc_aac
    // alone is enough. mfaacenc and vtenc_aac are written without a bitrate, the others with
    // 160000 bit/s.
    const std::vector<Case> cases = {
        {{"fdkaacenc", "avenc_aac", "voaacenc", "faac", "mfaacenc", "vtenc_aac"}, "fdkaacenc bitrate=160000"},
        {{"voaacenc", "avenc_aac"}, "avenc_aac bitrate=160000"},
        {{"vtenc_aac", "voaacenc"}, "voaacenc bitrate=160000"},
        {{"mfaacenc", "faac"}, "faac bitrate=160000"},
        {{"vtenc_aac", "mfaacenc"}, "mfaacenc"},
        {{"vtenc_aac"}, "vtenc_aac"},
    };
    for (const auto& c : cases) {
        auto got = audio_encoder(only(c.installed));
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, c.want);
    }
    auto none = audio_encoder(only({"x264enc"}));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "no AAC encoder installed");
}

TEST(OutputEncoders, ThisMachineHasTheSoftwareOnes) {
    // No lookup is passed, so the default one answers for the real machine, which must have
    // x264enc.
    auto v = video_encoder(Encoder::Cpu, 30, 4000);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_TRUE(v->starts_with("x264enc bitrate=4000 ")) << *v;
    auto a = audio_encoder();
    ASSERT_TRUE(a) << a.error().text();
    // The exact match also requires that fdkaacenc is absent, as it would be chosen before
    // avenc_aac.
    EXPECT_EQ(*a, "avenc_aac bitrate=160000");
    EXPECT_FALSE(gst_factory_exists("ndisink"));
}

TEST(OutputEncoderName, RoundTripsAndRejectsOthers) {
    for (auto e : {Encoder::Cpu, Encoder::Nvidia, Encoder::IntelAmd, Encoder::System})
        EXPECT_EQ(encoder_from_name(encoder_name(e)), e);
    // A literal pins the spelling; the round trip above would still pass if both directions
    // changed together.
    EXPECT_EQ(encoder_from_name("IntelAmd"), Encoder::IntelAmd);
    // Names must match exactly: no prefix, other case or trailing space.
    for (auto bad : {"Intel", "cpu", "", "IntelAmd "}) EXPECT_FALSE(encoder_from_name(bad)) << bad;
}

const std::string key_rejected =
    "The platform refused the stream key. Check that the key is current (it changes if you reset it), that live "
    "streaming is enabled on your account (YouTube can take up to 24 hours the first time) and that the server URL "
    "matches the platform.";
const std::string address =
    "The server address could not be found. Check the server URL and your internet connection.";
const std::string connect =
    "Could not connect to the server. Check your internet connection, the server URL and any firewall.";
const std::string encoder = "No video encoder is installed. Install GStreamer with the 'ugly' and 'libav' plugins.";
const std::string file = "The recording file could not be written. Check the recordings folder and free disk space.";

TEST(OutputFriendlyError, FirstMatchingTestDecides) {
    struct Case {
        std::string message;
        std::string want;
    };
    // Several messages fit two groups and fix the order of the tests. "Not Authorized (timed out)"
    // is a key problem before a connection problem, "Could not resolve host (timed out)" an
    // address problem, and "encoder refused to start" a connection problem before an encoder one.
    // Matching ignores case. A message that fits nowhere is kept word for word, braces included,
    // so it must not be used as a format string.
    const std::vector<Case> cases = {
        {"Connection refused", connect},
        {"Not Authorized (timed out)", key_rejected},
        {"'publish' cmd failed: NetStream.Publish.BadName", key_rejected},
        {"Connection closed remotely", key_rejected},
        {"Could not resolve host (timed out)", address},
        {"Error resolving: Name or service not known", address},
        {"Network UNREACHABLE", connect},
        {"Failed to connect to 10.0.0.1", connect},
        {"Socket I/O timed out", connect},
        {"Internal data stream error: encoder refused to start", connect},
        {"Could not initialise the Encoder", encoder},
        {"Could not open file \"/x/y.mp4\" for writing. (Permission denied)", file},
        {"Error while writing to file: No space left on device", file},
        {"Could not open resource for writing.", "Unexpected problem: Could not open resource for writing."},
        {"Odd {error} Case", "Unexpected problem: Odd {error} Case"},
        {"", "Unexpected problem: "},
    };
    for (const auto& c : cases) EXPECT_EQ(friendly_error(c.message), c.want) << c.message;
    // error_key gives the identifier of the text by the same order, so the key group wins over
    // "refused".
    EXPECT_EQ(error_key("NOT AUTHORIZED and refused"), "output.err.key_rejected");
    // No match is nullopt here, while friendly_error falls back to its "Unexpected problem" text.
    EXPECT_EQ(error_key("something else"), std::nullopt);
}

}  // namespace

// Pipeline descriptions per target: URLs, keys, quoting, delay and the debug text. No pipeline runs here.
#include <set>
#include <string>
#include <vector>

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "kelvra/core/redact.hpp"
#include "kelvra/media/output/output.hpp"

namespace {

using namespace kelvra_media::output;

// Passes a target, settings and a made-up element lookup to describe, then compares the launch
// text or the error with literal strings. The lookup is a lambda that owns a set of names, so the
// plugins on the machine do not change the result. For streams, sink_location takes the address
// back out of its quotes, so those cases can compare plain URLs, and one test runs such a URL
// through GStreamer's own parser. The last two tests turn to debug_text and secrets_of, which keep
// stream keys and passphrases out of shown text.
FactoryExists only(std::set<std::string, std::less<>> installed) {
    return [installed = std::move(installed)](std::string_view name) { return installed.contains(name); };
}

// One H.264 encoder, one AAC encoder and one RTMP sink. srtsink is not listed although the SRT
// cases below succeed with this lookup, so describe is expected to work without asking for it.
const FactoryExists software = only({"x264enc", "avenc_aac", "rtmp2sink"});
// Encoder preference and delay stay at the struct's defaults. 30 fps is what makes the expected
// key-int-max 60, a key frame at least every two seconds.
const OutputSettings hd{.width = 1280, .height = 720, .fps = 30, .bitrate_kbps = 6000};

// Returns an empty string when neither property is present. location is tried first; an SRT
// description has no location and falls through to uri.
std::string sink_location(const std::string& description) {
    // The quoted value after the sink's location/uri, unescaped.
    for (std::string_view prop : {"location=\"", "uri=\""}) {
        // Searching from the end finds the sink's property, because in stream descriptions the
        // sink closes the chain.
        auto at = description.rfind(prop);
        if (at == std::string::npos) continue;
        std::string out;
        for (size_t i = at + prop.size(); i < description.size() && description[i] != '"'; ++i) {
            // Skipping the backslash and copying the next character keeps an escaped quote from
            // ending the value: a\"b in the text comes back as a"b.
            if (description[i] == '\\') ++i;
            out += description[i];
        }
        return out;
    }
    return {};
}

TEST(OutputQuote, EscapesBackslashesThenQuotes) {
    // Spaces and non-ASCII letters pass through unchanged; the quotes around the value take care
    // of the space.
    EXPECT_EQ(quote(R"(plain path/é)"), R"(plain path/é)");
    EXPECT_EQ(quote(R"(a"b\c)"), R"(a\"b\\c)");
    // A backslash and a quote become two backslashes, then one more and the quote. With the two
    // steps swapped, the backslash added for the quote would be doubled too, and the quote would
    // stand bare and end the value early.
    EXPECT_EQ(quote(R"(\")"), R"(\\\")");
    EXPECT_EQ(quote(""), "");
}

TEST(OutputDescribe, RecordIsTheFullChainIntoTheMuxer) {
    auto d = describe(Record{"/rec/show.mp4", Container::Mp4}, hd, software);
    ASSERT_TRUE(d) << d.error().text();
    // Both branches end in "mux.", which refers to the muxer named at the end of the text. The
    // times are nanoseconds: 43200000000000 is twelve hours of reserved index, 2000000000 is two
    // seconds, used for the index update and for the queue limits.
    EXPECT_EQ(*d,
              "appsrc name=vsrc is-live=true format=time do-timestamp=false "
              "caps=video/x-raw,format=RGBA,width=1280,height=720,framerate=30/1,pixel-aspect-ratio=1/1 ! "
              "queue max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! videoconvert ! video/x-raw,format=I420 ! "
              "x264enc bitrate=6000 tune=zerolatency speed-preset=veryfast key-int-max=60 ! "
              "video/x-h264,profile=main ! h264parse config-interval=-1 ! queue ! mux. "
              "appsrc name=asrc is-live=true format=time do-timestamp=false "
              "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
              "queue max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! audioconvert ! "
              "audioresample ! avenc_aac bitrate=160000 ! aacparse ! queue ! mux. "
              "mp4mux reserved-max-duration=43200000000000 reserved-moov-update-period=2000000000 "
              "reserved-bytes-per-sec=206 name=mux ! filesink location=\"/rec/show.mp4\"");
    // Matroska gets none of the reserved-index properties, and the path checks that quotes and
    // backslashes are escaped inside a whole description.
    auto mkv = describe(Record{R"(/rec/a "quoted" \ name.mkv)", Container::Mkv}, hd, software);
    ASSERT_TRUE(mkv);
    EXPECT_TRUE(mkv->ends_with(R"(matroskamux name=mux ! filesink location="/rec/a \"quoted\" \\ name.mkv")")) << *mkv;
}

TEST(OutputDescribe, StreamUrlsAndKeys) {
    struct Case {
        std::string url, key;
        std::string want_url;
        std::string want_sink;
    };
    const std::vector<Case> cases = {
        {"RTMP://Host/App/", "k", "RTMP://Host/App/k", "rtmp2sink"},
        {"rtmps://host/app///", "Ab/c", "rtmps://host/app/Ab/c", "rtmp2sink"},
        {"rtmp://host/app", "", "rtmp://host/app", "rtmp2sink"},
        {"srt://host:9000", "k", "srt://host:9000?streamid=k", "srtsink"},
        {"SRT://Host:9000", "", "SRT://Host:9000", "srtsink"},
        {"srt://host:9000?latency=200", "k", "srt://host:9000?latency=200&streamid=k", "srtsink"},
        {"srt://host:9000", "a&mode=listener#x?y:z ~", "srt://host:9000?streamid=a%26mode%3Dlistener%23x%3Fy%3Az%20~",
         "srtsink"},
    };
    for (const auto& c : cases) {
        auto d = describe(Stream{c.url, c.key}, hd, software);
        ASSERT_TRUE(d) << c.url << ": " << d.error().text();
        EXPECT_EQ(sink_location(*d), c.want_url) << *d;
        EXPECT_NE(d->find(" ! " + c.want_sink + " "), std::string::npos) << *d;
        if (c.want_sink == "srtsink") {
            EXPECT_NE(d->find("mpegtsmux name=mux alignment=7 latency=300000000 ! srtsink uri="), std::string::npos);
            // The closing quote in the expected ending shows that the option stands outside the
            // quoted URI as a property of its own.
            EXPECT_TRUE(d->ends_with("\" wait-for-connection=false")) << *d;
        } else {
            EXPECT_NE(d->find("flvmux name=mux streamable=true latency=300000000 ! queue ! rtmp2sink location="),
                      std::string::npos);
        }
    }
}

TEST(OutputDescribe, SrtKeyDecodesBackThroughTheUriParser) {
    // Unencoded, this key would add mode and passphrase parameters to the URL and start a
    // fragment.
    const std::string key = "a&mode=listener&passphrase=x#frag?q:1 %";
    auto d = describe(Stream{"srt://127.0.0.1:9000", key}, hd, software);
    ASSERT_TRUE(d);
    // The GStreamer URI functions need an initialised library; calling gst_init again later in the
    // same process is harmless.
    gst_init(nullptr, nullptr);
    GstUri* uri = gst_uri_from_string(sink_location(*d).c_str());
    ASSERT_NE(uri, nullptr);
    EXPECT_EQ(gst_uri_get_fragment(uri), nullptr);
    GList* keys = gst_uri_get_query_keys(uri);
    // A count of one proves that the "&" signs in the key did not split it into further
    // parameters.
    EXPECT_EQ(g_list_length(keys), 1u);
    // Frees the list cells; the key strings still belong to the URI.
    g_list_free(keys);
    const gchar* id = gst_uri_get_query_value(uri, "streamid");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(std::string(id), key);
    // The streamid value points into the URI, so it has to be compared before this release.
    gst_uri_unref(uri);
}

TEST(OutputDescribe, OldRtmpSinkKeepsLiveInsideTheQuotes) {
    // Without rtmp2sink the older rtmpsink is used, though it is not listed either. It takes its
    // options inside the location string, after a space, hence " live=1" before the closing quote.
    auto d = describe(Stream{"rtmp://h/app/", "k"}, hd, only({"x264enc", "avenc_aac"}));
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->ends_with(R"(! queue ! rtmpsink location="rtmp://h/app/k live=1")")) << *d;
}

TEST(OutputDescribe, OtherSchemesAreRefused) {
    // Includes inputs shorter than a scheme, a scheme with one slash and a leading space, which is
    // not trimmed.
    for (std::string url : {"http://host/app", "/tmp/file.flv", "srt", "srt:/", "", " rtmp://host/app", "rtm"}) {
        auto d = describe(Stream{url, "k"}, hd, software);
        ASSERT_FALSE(d) << url;
        EXPECT_EQ(d.error().text(), "URL must start with rtmp://, rtmps:// or srt://") << url;
    }
}

TEST(OutputDescribe, DelayOnlyOnStreamsRightAfterTheMuxer) {
    auto s = hd;
    s.delay_secs = 10;
    auto rtmp = describe(Stream{"rtmp://h/app", "k"}, s, software);
    ASSERT_TRUE(rtmp);
    // Ten seconds are 10000000000 ns. The three zeros lift the queue's usual limits; with them in
    // place it would fill up long before it held ten seconds.
    EXPECT_NE(rtmp->find("flvmux name=mux streamable=true latency=300000000 ! queue max-size-buffers=0 "
                         "max-size-bytes=0 max-size-time=0 min-threshold-time=10000000000 ! queue ! rtmp2sink "),
              std::string::npos)
        << *rtmp;
    s.delay_secs = 5000;  // well past 32 bits of nanoseconds
    auto srt = describe(Stream{"srt://h:1", ""}, s, software);
    ASSERT_TRUE(srt);
    EXPECT_NE(srt->find("mpegtsmux name=mux alignment=7 latency=300000000 ! queue max-size-buffers=0 "
                        "max-size-bytes=0 max-size-time=0 min-threshold-time=5000000000000 ! srtsink uri="),
              std::string::npos)
        << *srt;
    // The delay is still 5000 here, and files and HLS must ignore it.
    for (OutputTarget t : std::vector<OutputTarget>{Record{"/r.mp4", Container::Mp4}, Hls{"/h"}}) {
        auto d = describe(t, s, software);
        ASSERT_TRUE(d);
        EXPECT_EQ(d->find("min-threshold-time"), std::string::npos) << *d;
    }
}

TEST(OutputDescribe, HlsDoublesPercentInTheSegmentPatternOnly) {
    auto d = describe(Hls{R"(/live/50% "lan")"}, hd, software);
    ASSERT_TRUE(d);
    // hlssink2 reads location as a printf pattern, so a percent sign in the folder is doubled
    // while the pattern's own %05d stays. The playlist location is a plain path and keeps the
    // single sign.
    EXPECT_TRUE(d->starts_with(R"(hlssink2 name=hls location="/live/50%% \"lan\"/segment%05d.ts" )"
                               R"(playlist-location="/live/50% \"lan\"/live.m3u8" target-duration=2 max-files=10 )"
                               R"(playlist-length=6 appsrc name=vsrc )"))
        << *d;
    EXPECT_TRUE(d->ends_with("! video/x-h264,profile=main ! h264parse ! hls.video appsrc name=asrc is-live=true "
                             "format=time do-timestamp=false "
                             "caps=audio/x-raw,format=F32LE,rate=48000,channels=2,layout=interleaved ! "
                             "queue max-size-time=2000000000 max-size-bytes=0 max-size-buffers=0 ! "
                             "audioconvert ! audioresample ! avenc_aac bitrate=160000 ! aacparse ! hls.audio"))
        << *d;
}

TEST(OutputDescribe, DevicesNeedNoEncoderAndNdiNeedsItsPlugin) {
    // An empty lookup is enough, since raw video goes to the device without an encoder. The sound
    // still needs an end for its branch and runs into a fakesink.
    auto cam = describe(VirtualCamera{R"(/dev/video"7)"}, hd, only({}));
    ASSERT_TRUE(cam);
    EXPECT_NE(cam->find(R"(videoconvert ! video/x-raw,format=YUY2 ! v4l2sink device="/dev/video\"7" sync=false )"
                        R"(appsrc name=asrc)"),
              std::string::npos)
        << *cam;
    EXPECT_TRUE(cam->ends_with("audioresample ! fakesink sync=false"));

    auto no_ndi = describe(Ndi{"Studio"}, hd, software);
    ASSERT_FALSE(no_ndi);
    EXPECT_EQ(no_ndi.error().text(), "NDI is not installed (install the NDI runtime and the GStreamer NDI plugin)");
    // ndisink alone satisfies the check; the combiner is used in the text without being looked up.
    auto ndi = describe(Ndi{"Studio \"A\""}, hd, only({"ndisink"}));
    ASSERT_TRUE(ndi);
    EXPECT_TRUE(ndi->starts_with(R"(ndisinkcombiner name=c ! ndisink ndi-name="Studio \"A\"" appsrc name=vsrc )"))
        << *ndi;
    EXPECT_TRUE(ndi->ends_with("audioresample ! audio/x-raw,format=F32LE ! c.audio")) << *ndi;
}

TEST(OutputDescribe, EncoderErrorsComeBeforeTheUrl) {
    // The URL is wrong as well, so the encoder message shows which check comes first.
    auto no_video = describe(Stream{"http://nope", "k"}, hd, only({"avenc_aac"}));
    ASSERT_FALSE(no_video);
    EXPECT_EQ(no_video.error().text(), "no H.264 encoder installed");
    auto no_audio = describe(Hls{"/h"}, hd, only({"x264enc"}));
    ASSERT_FALSE(no_audio);
    EXPECT_EQ(no_audio.error().text(), "no AAC encoder installed");
}

TEST(OutputDebugText, NamesTheVariantAndHidesSecrets) {
    EXPECT_EQ(debug_text(Record{R"(/r/a"b.mp4)", Container::Mp4}), R"(Record { path: "/r/a\"b.mp4", container: Mp4 })");
    EXPECT_EQ(debug_text(Record{"/r/b.mkv", Container::Mkv}), R"(Record { path: "/r/b.mkv", container: Mkv })");
    EXPECT_EQ(debug_text(Stream{"rtmp://h/app", "s3cret"}), R"(Stream { url: "rtmp://h/app", key: *** })");
    // An empty key is shown as "" and not as ***, which tells a missing key from a hidden one. In
    // the URL just the passphrase value is masked.
    EXPECT_EQ(debug_text(Stream{"srt://h:1?passphrase=pass%20word1&latency=9", ""}),
              R"(Stream { url: "srt://h:1?passphrase=***&latency=9", key: "" })");
    EXPECT_EQ(debug_text(Hls{"/var/hls"}), R"(Hls { dir: "/var/hls" })");
    EXPECT_EQ(fmt::format("{}", OutputTarget{VirtualCamera{"/dev/video3"}}), R"(VirtualCamera { device: "/dev/video3" })");
    EXPECT_EQ(debug_text(Ndi{"Cam"}), R"(Ndi { name: "Cam" })");
}

TEST(OutputSecrets, KeyAndPassphraseInEveryForm) {
    // Both secrets must be found as typed and percent-encoded: the key as k&y and k%26y, the
    // passphrase with a space and with %20. The "#x" fragment must not count as part of the
    // passphrase, or the URL in the message below would not match.
    auto secrets = secrets_of(Stream{"srt://h:1?latency=9&passphrase=pass%20word1#x", "k&y"});
    auto shown = kelvra::redact("uri srt://h:1?latency=9&passphrase=pass%20word1&streamid=k%26y said 'pass word1' k&y",
                                secrets);
    EXPECT_EQ(shown, "uri srt://h:1?latency=9&passphrase=***&streamid=*** said '***' ***");
    EXPECT_TRUE(secrets_of(Record{"/a", Container::Mp4}).empty());
}

}  // namespace

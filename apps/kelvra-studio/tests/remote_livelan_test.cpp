// LiveLAN over real HTTP: which names of the folder are served, the password when one is set, the
// player page and the player script it checks by hash.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/testing/files.hpp"
#include "remote/livelan.hpp"
#include "remote_rig.hpp"

namespace {

using namespace kelvra_1;
using rig::Served;
namespace fs = std::filesystem;

// The SHA-384 of hls.min.js 1.5.20 as npm installs it; a changed lock file changes it on purpose.
constexpr std::string_view kHlsIntegrity =
    "sha384-V5ruNBgmYcC3SJRUQeNykAAAgde5gOFq/Hu0CZj7bygDP0yRIhkvX8+w0u/7mRvr";

// The first entry ends its lines with \n, the second with \r\n, so adding a key is tested with
// both.
constexpr std::string_view kPlaylist =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-TARGETDURATION:2\n\n"
    "#EXTINF:2.0,\nsegment00001.ts\n#EXTINF:2.0,\r\nsegment00002.ts\r\n";

// Binary mode keeps the line endings exactly as given. The file is closed when the statement ends.
void write(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A LiveLAN folder as the HLS output leaves it, plus files that only a broken name check would reach.
fs::path livelan_folder() {
    // The served folder sits one level down, so that a file can lie just outside it.
    const fs::path root = kelvra::testing::temp_dir("livelan");
    const fs::path dir = root / "kelvra-livelan";
    // Creates the folder together with a directory whose name looks like a segment's.
    fs::create_directories(dir / "d.ts");
    write(dir / "live.m3u8", kPlaylist);
    write(dir / "segment00001.ts", "TS1");
    write(dir / "segment00002.ts", "TS2");
    write(dir / "live.M3U8", "upper");
    write(dir / "x.txt", "text");
    write(dir / "ts", "short");
    write(dir / ".ts", "dot");
    write(dir / "a\\b.ts", "backslash");
    write(dir / "c:.ts", "colon");
    // A name such as "x\0.ts" passes a check of its ending but would open this file if it were cut
    // at the NUL.
    write(dir / "x", "cut at NUL");
    write(dir / "x\n.ts", "newline");
    write(root / "x.ts", "outside");
    // The link's name is acceptable and its target is served under its own name, so a refusal can
    // only be due to the link.
    fs::create_symlink(dir / "segment00001.ts", dir / "l.ts");
    return dir;
}

TEST(RemoteLiveLan, ServesOnlyPlainFilesOfTheFolderByTheirExactNames) {
    Served s({}, livelan_folder());
    struct Row {
        std::string path;
        unsigned status;
        std::string body;
        std::string type;
    };
    // Refused rows expect an empty body, and their type is not checked. The escaped forms matter
    // because a name has to be judged after decoding: "..%2Fx.ts" becomes "../x.ts", which exists
    // outside the folder. "%zz" is not a valid escape.
    const std::vector<Row> rows{
        {"/livelan/live.m3u8", 200, std::string(kPlaylist), "application/vnd.apple.mpegurl"},
        {"/livelan/live.m3u8?key=anything", 200, std::string(kPlaylist), "application/vnd.apple.mpegurl"},
        {"/livelan/segment00002.ts", 200, "TS2", "video/mp2t"},
        {"/livelan/.ts", 200, "dot", "video/mp2t"},
        {"/livelan/segment00003.ts", 404, "", ""},
        {"/livelan/live.M3U8", 404, "", ""},
        {"/livelan/x.txt", 404, "", ""},
        {"/livelan/ts", 404, "", ""},
        {"/livelan/..%2Fx.ts", 404, "", ""},
        {"/livelan/../x.ts", 404, "", ""},
        {"/livelan/a%5Cb.ts", 404, "", ""},
        {"/livelan/c%3A.ts", 404, "", ""},
        {"/livelan/x%00.ts", 404, "", ""},
        {"/livelan/x%0A.ts", 404, "", ""},
        {"/livelan/l.ts", 404, "", ""},
        {"/livelan/d.ts", 404, "", ""},
        {"/livelan/kelvra-livelan%2Fsegment00001.ts", 404, "", ""},
        {"/livelan/%zz.ts", 404, "", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        // Without --path-as-is curl would shorten "/livelan/../x.ts" to "/x.ts" before sending it,
        // and the name check would not be tested.
        auto r = s.get(row.path, {"--path-as-is"});
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.body, row.body);
        if (row.status == 200) {
            EXPECT_EQ(r.header("content-type"), row.type);
            EXPECT_EQ(r.header("cache-control"), "no-store");
        }
    }
    // Files live outside the page guard: another site's page may not read them.
    EXPECT_EQ(s.get("/livelan/live.m3u8", {"-H", "Sec-Fetch-Site: cross-site"}).status, 403u);
    EXPECT_EQ(s.get("/livelan/live.m3u8", {"-X", "POST"}).status, 405u);
}

TEST(RemoteLiveLan, NothingIsServedBeforeTheOutputFirstRan) {
    // The parent exists but the LiveLAN folder does not, so a missing folder must give 404 and not
    // an error.
    Served s({}, kelvra::testing::temp_dir("never") / "kelvra-livelan");
    EXPECT_EQ(s.get("/livelan/live.m3u8").status, 404u);
    Served none;  // a studio whose LiveLAN folder could not be worked out
    EXPECT_EQ(none.get("/livelan/live.m3u8").status, 404u);
}

TEST(RemoteLiveLan, APasswordGuardsTheFilesAndTravelsOnEverySegmentLine) {
    Served s("p&ss w/ü", livelan_folder());
    // The same password percent-encoded as UTF-8: & is %26, the space %20, / is %2F and ü the two
    // bytes %C3%BC.
    const std::string key = "p%26ss%20w%2F%C3%BC";
    for (std::string path : {"/livelan/live.m3u8", "/livelan/segment00001.ts"}) {
        SCOPED_TRACE(path);
        auto refused = s.get(path);
        EXPECT_EQ(refused.status, 401u);
        EXPECT_EQ(refused.body, "password required: add ?key=…");
        EXPECT_EQ(s.get(path + "?key=wrong").status, 401u);
    }
    EXPECT_EQ(s.get("/livelan/segment00001.ts?key=" + key).body, "TS1");
    // The password is right, but sent raw in the header it is refused, while the encoded query
    // above is accepted.
    EXPECT_EQ(s.get("/livelan/segment00001.ts", {"-H", "x-kelvra-key: p&ss w/ü"}).status, 401u);  // not ASCII

    auto playlist = s.get("/livelan/live.m3u8?key=" + key);
    EXPECT_EQ(playlist.status, 200u);
    // The key goes between the name and the line ending, before the \r where there is one. Tags
    // and blank lines stay as written.
    EXPECT_EQ(playlist.body, "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-MEDIA-SEQUENCE:1\n#EXT-X-TARGETDURATION:2\n\n"
                             "#EXTINF:2.0,\nsegment00001.ts?key=" + key + "\n#EXTINF:2.0,\r\nsegment00002.ts?key=" +
                                 key + "\r\n");
    // Clearing the password opens the files at once, and the playlist is served as written.
    *s.password->lock() = "";
    EXPECT_EQ(s.get("/livelan/live.m3u8").body, kPlaylist);
}

TEST(RemoteLiveLan, PlaylistKeysGoOnUriLinesOnly) {
    // Lines that are empty or start with # are left alone, and a last line without a newline still
    // gets its key.
    EXPECT_EQ(remote::playlist_with_key("#EXTM3U\na.ts\n\n#X\nb.ts", "k"), "#EXTM3U\na.ts?key=k\n\n#X\nb.ts?key=k");
    // The function takes the plain key and does the encoding itself.
    EXPECT_EQ(remote::playlist_with_key("a.ts\r\n", "a b"), "a.ts?key=a%20b\r\n");
    // An empty playlist must not gain a lone "?key=k".
    EXPECT_EQ(remote::playlist_with_key("", "k"), "");
}

TEST(RemoteLiveLan, ThePageLoadsThePlayerScriptTheStudioServesCheckedByItsHash) {
    // A password is set, yet the script and the page are fetched below without a key: neither is
    // guarded.
    Served s("secret");
    std::string installed;
    {
        auto bytes = kelvra::files::read_all(KELVRA_HLS_JS);
        ASSERT_TRUE(bytes) << bytes.error().text();
        installed = std::move(*bytes);
    }
    EXPECT_EQ(remote::hls_js(), installed);
    EXPECT_EQ(remote::hls_js_integrity(), kHlsIntegrity);

    // Marked as coming from another site, a request that the playlist answers with 403, but the
    // script is served all the same.
    auto script = s.get("/hls.min.js", {"-H", "Sec-Fetch-Site: cross-site"});
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.header("content-type"), "text/javascript; charset=utf-8");
    // Compared as a plain condition, so a mismatch does not print the whole script twice.
    EXPECT_TRUE(script.body == installed);

    auto page = s.get("/livelan");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.header("content-type"), "text/html; charset=utf-8");
    // The page must carry the same hash that `hls_js_integrity` returns, or the browser's check
    // would not match the script served.
    for (std::string part : {std::string("<title>LiveLAN</title>"),
                             std::string(R"(<video id="v" controls autoplay muted playsinline></video>)"),
                             "const HLS_INTEGRITY = \"" + std::string(kHlsIntegrity) + "\";",
                             std::string(R"(q("/livelan/live.m3u8"))"), std::string(R"("/hls.min.js")")}) {
        EXPECT_NE(page.body.find(part), std::string::npos) << part;
    }
}

}  // namespace

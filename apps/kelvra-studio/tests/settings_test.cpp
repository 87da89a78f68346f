// The studio's settings file: defaults, filling up short lists, falling back on a file that cannot be
// read while keeping it aside, the saved text, protected secrets, failed saves and debug texts.
#include <sys/resource.h>
#include <sys/stat.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvra/json/debug_text.hpp"
#include "engine_rig.hpp"
#include "kelvra/core/files.hpp"
#include "kelvra/core/protect.hpp"
#include "kelvra/testing/env.hpp"
#include "settings/app_settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvra_1::settings;
using kelvra_1::engine::StingerConfig;
using kelvra_1::engine::actions::Action;
using kelvra_1::engine::actions::Binding;
using ::testing::HasSubstr;
using ::testing::Not;

// Worked out here instead of taken from settings_path(), so the tests also pin down where the
// settings code looks for its file and writes it.
fs::path config_dir() { return kelvra::testing::test_home() / ".config" / "kelvra"; }
fs::path settings_file() { return config_dir() / "studio-settings.json"; }

// The stream is a temporary: it is flushed and closed at the end of its statement, so a load that
// follows sees the whole text.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be read gives an empty string, the same as an empty file. Where that
// difference matters, a test has to check it separately.
std::string read_file(const fs::path& path) {
    auto text = kelvra::files::read_all(path);
    return text ? *text : std::string();
}

// Files of the settings folder whose name starts with `prefix`.
std::vector<fs::path> files_starting(const std::string& prefix) {
    std::vector<fs::path> found;
    std::error_code ec;
    // With the error code given, a missing folder yields an empty range instead of an exception,
    // so the caller simply gets an empty list.
    for (const auto& e : fs::directory_iterator(config_dir(), ec))
        if (e.path().filename().string().starts_with(prefix)) found.push_back(e.path());
    return found;
}

// Starts every case from an empty settings folder.
void clear_config() {
    std::error_code ec;
    fs::remove_all(config_dir(), ec);
}

// Saves through a writer of the settings file and waits for the write.
kelvra::Result<void> save_now(const AppSettings& s) {
    // The result is that of the write, which flush() waits for. Settings that cannot be turned
    // into text are only logged and leave flush() successful, so a true result alone does not
    // prove that the file changed.
    auto writer = settings_writer();
    if (!writer) return kelvra::fail("no settings writer");
    s.save(*writer);
    return writer->flush();
}

// Counts over everything captured so far. A test with several steps has to compare against an
// earlier count, as the log is not emptied in between.
std::size_t warnings(const rig::LogCapture& log) { return rig::count(log.text(), " warning "); }

TEST(StudioSettings, NoFileAndAnEmptyObjectGiveTheDefaults) {
    const fs::path videos = kelvra::testing::test_home() / "Filme";
    // This file lies beside the settings folder, not in it, so clear_config() in the loop below
    // leaves it alone. The unusual folder name shows that the file is really read and not replaced
    // by a built-in name.
    write_file(kelvra::testing::test_home() / ".config" / "user-dirs.dirs", "XDG_VIDEOS_DIR=\"$HOME/Filme\"\n");
    // A null pointer stands for having no file at all. The cast gives all entries of the braced
    // list one type, without which the loop would not compile.
    for (const char* file : {static_cast<const char*>(nullptr), "{}", " {\n}\n"}) {
        clear_config();
        if (file) write_file(settings_file(), file);
        AppSettings s = AppSettings::load();
        SCOPED_TRACE(file ? file : "no file");

        EXPECT_EQ(s, AppSettings::defaults());
        EXPECT_EQ(s.video, (kelvra_1::engine::VideoSettings{1280, 720, 30}));
        EXPECT_EQ(s.bitrate_kbps, 4500u);
        EXPECT_EQ(s.record_folder, videos);
        EXPECT_EQ(s.vavivorozud_folder, videos);
        EXPECT_EQ(s.container, Container::Mp4);
        EXPECT_EQ(s.transition, kelvra_1::engine::TransitionKind::Fade);
        EXPECT_EQ(s.transition_ms, 800u);
        EXPECT_EQ(s.encoder, Encoder::Cpu);
        EXPECT_EQ(s.stream_delay_secs, 0u);
        EXPECT_EQ(s.destinations,
                  (std::vector<Destination>{Destination::new_(Platform::YouTube), Destination::new_(Platform::Twitch),
                                            Destination::new_(Platform::Facebook), Destination::new_(Platform::Kick),
                                            Destination::new_(Platform::CustomRtmp)}));
        EXPECT_EQ(s.stingers, std::vector<std::optional<StingerConfig>>(8));
        EXPECT_TRUE(s.shortcuts.empty());
        EXPECT_TRUE(s.midi.empty());
        EXPECT_EQ(s.remote, (RemoteSettings{false, 8090, ""}));
        EXPECT_EQ(s.virtual_camera, "/dev/video10");
        EXPECT_EQ(s.ndi_name, "Kelvra");

        // Loading writes nothing: no key file, no copy kept aside, the file as it was.
        EXPECT_EQ(files_starting("secrets").size(), 0u);
        EXPECT_EQ(files_starting("studio-settings.json.bad").size(), 0u);
        if (file) EXPECT_EQ(read_file(settings_file()), file);
        else EXPECT_FALSE(fs::exists(settings_file()));
    }
}

TEST(StudioSettings, WithoutAnySettingsFolderTheDefaultsAndNothingSaved) {
    ::unsetenv("HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_VIDEOS_DIR");
    // These checks are EXPECT and not ASSERT on purpose of order: a failing one must not leave the
    // test before the lines at its end set the environment again, or later tests would run without
    // their folders.
    EXPECT_FALSE(settings_path());
    AppSettings s = AppSettings::load();
    EXPECT_EQ(s, AppSettings::defaults());
    EXPECT_EQ(s.record_folder, fs::path("."));
    EXPECT_EQ(s.vavivorozud_folder, fs::path("."));
    EXPECT_FALSE(settings_writer());
    // Back to the test's own folders for the tests after this one.
    ::setenv("HOME", kelvra::testing::test_home().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (kelvra::testing::test_home() / ".config").c_str(), 1);
}

TEST(StudioSettings, ShortListsAreFilledUpAndLongOnesCut) {
    auto platforms = [](const AppSettings& s) {
        std::vector<Platform> p;
        for (const auto& d : s.destinations) p.push_back(d.platform);
        return p;
    };
    // Writes one enabled entry for each name. The text ends in '[' only before the first entry,
    // which is how the comma is left out there. The URL repeats the platform's name, so an entry
    // whose fields were mixed up with another's would show.
    auto destinations = [](std::initializer_list<const char*> names) {
        std::string out = R"({"destinations": [)";
        for (const char* n : names) {
            if (out.back() != '[') out += ", ";
            out += fmt::format(R"({{"enabled": true, "platform": "{}", "url": "rtmp://x/{}", "key": ""}})", n, n);
        }
        return out + "]}";
    };
    using P = Platform;
    struct Row {
        std::string file;
        // Number of leading entries that came from the file; the entries after them are expected
        // to be freshly made ones.
        std::size_t from_file;
        std::vector<Platform> platforms;
    };
    // Lists shorter than five are filled up to five with platforms they do not hold yet: the first
    // row gets Kick and CustomRtmp behind its own three. An empty list is not the same as a
    // missing one, as it is filled in this order and not in that of the defaults. Six entries stay
    // six, and repeated platforms are kept.
    const std::vector<Row> rows{
        {destinations({"Twitch", "Srt", "YouTube"}), 3, {P::Twitch, P::Srt, P::YouTube, P::Kick, P::CustomRtmp}},
        {destinations({}), 0, {P::Kick, P::CustomRtmp, P::Srt, P::YouTube, P::Twitch}},
        {destinations({"Srt", "Srt", "Srt", "Srt", "Srt", "Kick"}), 6, {P::Srt, P::Srt, P::Srt, P::Srt, P::Srt, P::Kick}},
    };
    for (const auto& row : rows) {
        clear_config();
        write_file(settings_file(), row.file);
        AppSettings s = AppSettings::load();
        ASSERT_EQ(platforms(s), row.platforms) << row.file;
        // What the file held stays as it was; what is added is new and disabled.
        for (std::size_t i = 0; i < s.destinations.size(); ++i) {
            const auto& d = s.destinations[i];
            if (i < row.from_file) EXPECT_EQ(d, (Destination{true, d.platform, "rtmp://x/" + std::string(name(d.platform)), ""}));
            else EXPECT_EQ(d, Destination::new_(d.platform));
        }
    }

    // Clip number i goes into place i, so the path found in a slot tells which entry of the file
    // it came from. The cut point 0.5 is exact in binary, which lets the tests compare it with ==.
    auto stingers = [](int n) {
        std::string out = R"({"stingers": [)";
        for (int i = 0; i < n; ++i)
            out += fmt::format(R"({}{{"path": "/clips/{}.webm", "cut_point": 0.5}})", i ? ", " : "", i);
        return out + "]}";
    };
    clear_config();
    write_file(settings_file(), stingers(3));
    AppSettings three = AppSettings::load();
    ASSERT_EQ(three.stingers.size(), 8u);
    EXPECT_EQ(three.stingers[2], (StingerConfig{"/clips/2.webm", 0.5f}));
    // Entries keep their positions and the rest of the eight slots stay empty.
    EXPECT_FALSE(three.stingers[3]);
    clear_config();
    write_file(settings_file(), stingers(10));
    AppSettings ten = AppSettings::load();
    ASSERT_EQ(ten.stingers.size(), 8u);
    // Of ten entries the first eight survive: slot 7 holds clip 7, and clips 8 and 9 are dropped.
    EXPECT_EQ(ten.stingers[7], (StingerConfig{"/clips/7.webm", 0.5f}));
}

TEST(StudioSettings, AFileThatCannotBeReadIsKeptAsideOnceAndTheDefaultsTaken) {
    rig::LogCapture log;
    struct Row {
        std::string file;
        std::string reader_says;
    };
    // Several rows carry a valid bitrate of 6000 beside the fault. As the result must equal the
    // defaults, with 4500, one bad field discards the whole file. The columns in the UTF-8 rows
    // count bytes from 1: in the first, the opening brace is column 1, the K is column 15 and the
    // byte 0xff is column 18.
    const std::vector<Row> rows{
        {R"({"bitrate_kbps": 6000, "remote": {"enabled": true, "port": 9000}})", "missing field `password`"},
        {R"({"bitrate_kbps": 6000, "shortcuts": [["F1", "Dance"]]})", "unknown variant `Dance`"},
        {R"({"bitrate_kbps": 6000, "midi": [["note 1 60", "Cut", "Auto"]]})", "invalid length"},
        {R"({"remote": {"enabled": true, "port": 70000, "password": ""}})", "70000"},
        {R"({"remote": {"enabled": true, "port": -1, "password": ""}})", "-1"},
        {R"({"destinations": [{"enabled": true, "platform": "Vimeo", "url": "", "key": ""}]})",
         "unknown variant `Vimeo`"},
        {R"({"bitrate_kbps": 6000} {})", "trailing characters"},
        {"{\"ndi_name\": \"Kel\xff\xfevra\"}", "stream did not contain valid UTF-8 at line 1 column 18"},
        {"{\n  \"ndi_name\": \"K\xc3\"}", "stream did not contain valid UTF-8 at line 2 column 17"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        clear_config();
        write_file(settings_file(), row.file);
        // The capture spans all rows, so each row measures its warnings from here.
        std::size_t before = warnings(log);

        EXPECT_EQ(AppSettings::load(), AppSettings::defaults());
        std::string text = log.text();
        EXPECT_EQ(warnings(log), before + 1);
        // Cut from the last warning onwards, so that the message of an earlier row cannot satisfy
        // the checks below.
        auto last = text.substr(text.rfind(" warning "));
        EXPECT_THAT(last, HasSubstr(row.reader_says));
        EXPECT_THAT(last, HasSubstr(" at line "));
        auto kept = files_starting("studio-settings.json.bad-");
        // Has to stop the test on failure, because kept[0] is read next.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(read_file(kept[0]), row.file);

        // Once kept aside the file is gone: the next load is a plain first start.
        EXPECT_EQ(AppSettings::load(), AppSettings::defaults());
        // An unchanged count shows that the second load did not meet the bad file again.
        EXPECT_EQ(warnings(log), before + 1);
        // The next save writes a good file beside the kept one.
        ASSERT_TRUE(save_now(AppSettings::defaults()));
        EXPECT_EQ(AppSettings::load(), AppSettings::defaults());
        // Compares the paths themselves: the save must neither remove the kept file nor add a
        // second one.
        EXPECT_EQ(files_starting("studio-settings.json.bad-"), kept);
        EXPECT_EQ(warnings(log), before + 1);
    }
}

TEST(StudioSettings, ACanvasTheEngineCannotRunFallsBackAloneWithOneWarning) {
    clear_config();
    rig::LogCapture log;
    // The JSON is well formed and only the canvas is unusable. The bitrate differs from the
    // default of 4500, so its survival proves that the rest of the file was taken over.
    write_file(settings_file(), R"({"video": {"width": 0, "height": 720, "fps": 30}, "bitrate_kbps": 6000})");
    AppSettings s = AppSettings::load();
    EXPECT_EQ(s.video, AppSettings::defaults().video);
    EXPECT_EQ(s.bitrate_kbps, 6000u);
    EXPECT_EQ(warnings(log), 1u);
    EXPECT_THAT(log.text(), HasSubstr("canvas width 0 is not an even number"));
    // A file that could be read stays in place, even though one of its values was replaced.
    EXPECT_TRUE(files_starting("studio-settings.json.bad-").empty());
}

// Changes each of the sixteen top-level settings away from its default, so a field that is lost in
// saving or loading makes the comparison fail. A setting added later should be changed here too,
// or the round trip would not notice its loss.
AppSettings changed_settings() {
    AppSettings s = AppSettings::defaults();
    s.video = {1920, 1080, 50};
    s.bitrate_kbps = 12000;
    // The quotes and the space check that the path is escaped in the JSON and comes back
    // unchanged.
    s.record_folder = "/srv/recordings/show \"one\"";
    s.container = Container::Mkv;
    s.destinations[1].enabled = true;
    // A sixth destination, which a load must not cut back to five.
    s.destinations.push_back(Destination::new_(Platform::Srt));
    s.transition = kelvra_1::engine::TransitionKind::BarnDoor;
    s.transition_ms = 1250;
    s.encoder = Encoder::IntelAmd;
    s.stream_delay_secs = 3;
    // 0.45 has no exact binary form, so the saved digits must be enough to give back the very same
    // float.
    s.stingers[0] = StingerConfig{"/clips/wipe.webm", 0.45f};
    s.stingers[5] = StingerConfig{"/clips/ünïcode.mov", 1.0f};
    s.shortcuts = {Binding{"Ctrl+K", Action::Cut{}}, Binding{"F2", Action::Preview{2}}};
    s.midi = {Binding{"cc 1 7", Action::OverlayToggle{1, 3}}};
    s.remote = {true, 9090, ""};
    s.virtual_camera = "/dev/video42";
    s.ndi_name = "Studio B";
    s.vavivorozud_folder = "/srv/isos";
    return s;
}

TEST(StudioSettings, TheSavedTextKeepsKeyOrderAndReadsBackTheSame) {
    clear_config();
    const AppSettings s = changed_settings();
    ASSERT_TRUE(save_now(s));
    const std::string first = read_file(settings_file());
    ASSERT_FALSE(first.empty());
    EXPECT_TRUE(first.starts_with("{\n  \"video\": {\n    \"width\": 1920,"));
    EXPECT_NE(first.back(), '\n');
    // Starting at 0 works for the first key as well: its match begins at the newline after the
    // opening brace, at position 1, and each later match must lie further on.
    std::size_t at = 0;
    for (const char* key : {"video", "bitrate_kbps", "record_folder", "container", "destinations", "transition",
                            "transition_ms", "encoder", "stream_delay_secs", "stingers", "shortcuts", "midi", "remote",
                            "virtual_camera", "ndi_name", "vavivorozud_folder"}) {
        // The newline and exactly two spaces before the quote match top-level keys only, since
        // nested keys are indented further.
        auto found = first.find(fmt::format("\n  \"{}\": ", key));
        ASSERT_NE(found, std::string::npos) << key;
        EXPECT_GT(found, at) << key;
        at = found;
    }
    EXPECT_THAT(first, HasSubstr("\"shortcuts\": [\n    [\n      \"Ctrl+K\",\n      \"Cut\"\n    ],"));

    AppSettings loaded = AppSettings::load();
    EXPECT_EQ(loaded, s);
    ASSERT_TRUE(save_now(loaded));
    // Saving what was loaded must give the same bytes, so repeated saves do not slowly alter the
    // file.
    EXPECT_EQ(read_file(settings_file()), first);

    // A key this version does not know is read past and not written back.
    std::string future = first;
    // Position 1 is just behind the opening brace. The comma at the end joins the new entry to the
    // newline and key that follow, so the text stays valid JSON. The nested object and list make
    // the reader skip a whole structure and not just a single value.
    future.insert(1, "\n  \"hologram\": {\"depth\": [1, 2, 3]},");
    write_file(settings_file(), future);
    loaded = AppSettings::load();
    EXPECT_EQ(loaded, s);
    ASSERT_TRUE(save_now(loaded));
    EXPECT_EQ(read_file(settings_file()), first);
}

// Keeps only the permission bits and gives 0 when stat fails, so a missing file fails a comparison
// with 0600.
unsigned mode_of(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(StudioSettings, StreamKeysAndThePasswordAreStoredProtected) {
    clear_config();
    AppSettings s = AppSettings::defaults();
    s.destinations[2].key = "live_Ab1";
    s.remote = {true, 8090, "p&ss w"};
    ASSERT_TRUE(save_now(s));
    std::string text = read_file(settings_file());
    EXPECT_THAT(text, Not(HasSubstr("live_Ab1")));
    EXPECT_THAT(text, Not(HasSubstr("p&ss w")));
    // Finding the prefix shows that the secrets were stored in protected form; their mere absence
    // would also fit a save that dropped them.
    EXPECT_THAT(text, HasSubstr(kelvra::protect::kPrefix));
    EXPECT_EQ(mode_of(settings_file()), 0600u);
    ASSERT_TRUE(kelvra::protect::key_path());
    EXPECT_EQ(mode_of(*kelvra::protect::key_path()), 0600u);
    EXPECT_EQ(AppSettings::load(), s);

    // A key typed into the file by hand reads as itself and is protected by the next save.
    clear_config();
    // The values lack the protection prefix and are therefore taken as plain text.
    write_file(settings_file(), R"({"destinations": [{"enabled": true, "platform": "Twitch",
        "url": "rtmp://live.twitch.tv/app", "key": "live_hand"}], "remote": {"enabled": false, "port": 8090,
        "password": "open sesame"}})");
    AppSettings hand = AppSettings::load();
    EXPECT_EQ(hand.destinations[0].key, "live_hand");
    EXPECT_EQ(hand.remote.password, "open sesame");
    ASSERT_TRUE(save_now(hand));
    text = read_file(settings_file());
    EXPECT_THAT(text, Not(HasSubstr("live_hand")));
    EXPECT_THAT(text, Not(HasSubstr("open sesame")));
    // Compares the whole settings, including the destinations that the first load added to the
    // single one in the file.
    EXPECT_EQ(AppSettings::load(), hand);
}

TEST(StudioSettings, ASecretProtectedUnderAnotherKeyReadsAsEmptyAndTheRestLoads) {
    clear_config();
    rig::LogCapture log;
    // Sealed under the key in force now, which is then removed, so this value can no longer be
    // opened by the time the settings are loaded.
    auto foreign = kelvra::protect::seal("live_elsewhere");
    ASSERT_TRUE(foreign) << foreign.error().text();
    // A new key file: the value above now belongs to another machine.
    fs::remove(*kelvra::protect::key_path());
    // Called for its side effect: it puts a new key in place, so the load meets a value sealed
    // under a different key and not a missing key file.
    ASSERT_TRUE(kelvra::protect::seal("x"));
    write_file(settings_file(), fmt::format(R"({{"bitrate_kbps": 7000, "destinations": [{{"enabled": true,
        "platform": "Kick", "url": "rtmps://kick", "key": "{}"}}]}})", *foreign));
    AppSettings s = AppSettings::load();
    EXPECT_EQ(s.bitrate_kbps, 7000u);
    // Only the secret is emptied; the platform, the URL and the enabled flag next to it are kept.
    EXPECT_EQ(s.destinations[0], (Destination{true, Platform::Kick, "rtmps://kick", ""}));
    EXPECT_EQ(warnings(log), 1u);
    // The warning must not repeat the sealed text either.
    EXPECT_THAT(log.text(), Not(HasSubstr(*foreign)));
    EXPECT_TRUE(files_starting("studio-settings.json.bad-").empty());
}

TEST(StudioSettings, ASaveThatCannotCompleteLeavesTheOldFileWithOneWarning) {
    clear_config();
    rig::LogCapture log;
    ASSERT_TRUE(save_now(changed_settings()));
    const std::string old = read_file(settings_file());

    AppSettings bad_path = changed_settings();
    // JSON text has to be UTF-8, so these path bytes make the save fail before there is anything
    // to write. That is why the flush below still succeeds and the failure shows up only as a
    // warning.
    bad_path.stingers[1] = StingerConfig{fs::path(std::string("/clips/\xff\xfe.webm")), 0.5f};
    auto writer = settings_writer();
    ASSERT_TRUE(writer);
    bad_path.save(*writer);
    ASSERT_TRUE(writer->flush());
    EXPECT_EQ(read_file(settings_file()), old);
    EXPECT_EQ(warnings(log), 1u);
    EXPECT_THAT(log.text(), HasSubstr("path contains invalid UTF-8 characters"));

    // A folder where no file can be made (root may write into read-only folders): no descriptor is free.
    rlimit saved{};
    ::getrlimit(RLIMIT_NOFILE, &saved);
    // dup() returns the lowest unused descriptor number, and closing it makes that number free
    // again. With this number as the limit every new descriptor is refused: if it is 7, only 0 to
    // 6 are allowed, and those are all taken.
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit none_free = saved;
    none_free.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none_free), 0);
    AppSettings other = changed_settings();
    // A value found neither in the old file nor in the defaults, so it would give away a write
    // that went through.
    other.bitrate_kbps = 999;
    other.save(*writer);
    // The write has to be attempted while the limit is in force, so the flush comes before the
    // limit is put back. The checks wait until afterwards, because reading files needs a
    // descriptor again.
    auto flushed = writer->flush();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_FALSE(flushed);
    EXPECT_EQ(read_file(settings_file()), old);
    EXPECT_EQ(warnings(log), 2u);
    // The prefix also matches names that merely begin like the settings file, so a count of one
    // means that no partly written file or kept copy lies beside it.
    EXPECT_EQ(files_starting("studio-settings.json").size(), 1u);
}

TEST(StudioSettings, PlatformsAndDebugTextsShowNoSecret) {
    struct Row {
        Platform platform;
        const char* name;
        const char* display;
        const char* url;
    };
    // The name and the display text are separate: they differ for CustomRtmp and Srt. A new
    // destination starts disabled, with its platform's URL already filled in.
    const Row rows[]{
        {Platform::YouTube, "YouTube", "YouTube", "rtmp://a.rtmp.youtube.com/live2"},
        {Platform::Twitch, "Twitch", "Twitch", "rtmp://live.twitch.tv/app"},
        {Platform::Facebook, "Facebook", "Facebook", "rtmps://live-api-s.facebook.com:443/rtmp"},
        {Platform::Kick, "Kick", "Kick", "rtmps://"},
        {Platform::CustomRtmp, "CustomRtmp", "Other (RTMP)", "rtmp://"},
        {Platform::Srt, "Srt", "SRT", "srt://"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(kelvra::debug::text(row.platform), row.name);
        EXPECT_EQ(display_text(row.platform), row.display);
        EXPECT_EQ(Destination::new_(row.platform), (Destination{false, row.platform, row.url, ""}));
    }

    AppSettings s = changed_settings();
    // Secrets sit in three places here: a stream key, the query of a URL and the remote password.
    // Destination 3 is a Kick entry, so the passphrase must be hidden because of the URL and not
    // because the platform is Srt.
    s.destinations[0].key = "live_Ab1";
    s.destinations[3].url = "srt://ingest:9000?passphrase=hunter22";
    s.remote.password = "p&ss w";
    std::string text = kelvra::debug::text(s);
    EXPECT_THAT(text, Not(HasSubstr("live_Ab1")));
    EXPECT_THAT(text, Not(HasSubstr("hunter22")));
    EXPECT_THAT(text, Not(HasSubstr("p&ss w")));
    // The key field stays visible with a mask in place of its value, so the text still shows the
    // structure of the settings.
    EXPECT_THAT(text, HasSubstr(R"(Destination { enabled: false, platform: YouTube, url: "rtmp://a.rtmp.youtube.com/live2", key: "***" })"));
    EXPECT_THAT(text, HasSubstr(R"(remote: RemoteSettings { enabled: true, port: 9090, password: "***" })"));
    EXPECT_THAT(text, HasSubstr(R"(container: Mkv)"));
    EXPECT_TRUE(text.starts_with("AppSettings { video: VideoSettings { width: 1920, height: 1080, fps: 50 }"));
}

}  // namespace

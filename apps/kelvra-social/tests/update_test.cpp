// The update loop in process: sources started and stopped by the commands, auto-advance on the tick,
// what reaches the settings file, the typed comment, poll and style edits, and the CSV export.

#include <regex>

#include <gtest/gtest.h>

#include "app/saved.hpp"
#include "app_rig.hpp"
#include "export/csv.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/i18n/i18n.hpp"
#include "kelvra/testing/curl.hpp"
#include "kelvra/testing/irc_fake.hpp"
#include "kelvra/testing/wait.hpp"

namespace kelvra_4 {
namespace {

using kelvra::testing::IrcFake;
using kelvra::testing::curl;
using kelvra::testing::wait_until;
using testing::Rig;
namespace fs = std::filesystem;

// The id drives the other fields: id 2 gives user "u2" and author "A2". The time and the IRC
// platform are fixed, so the CSV tests can spell out whole rows. Username, avatar and photo keep
// their defaults, and a test sets them when it needs them.
model::Comment comment(std::uint64_t id, std::string text = "hello") {
    return model::Comment{.id = id, .platform = model::Platform::Irc, .user = "u" + std::to_string(id),
                          .author = "A" + std::to_string(id), .text = std::move(text), .time = "10:00:00"};
}

// Feeds a comment into intake and returns its id.
std::uint64_t push(App& app, std::string author, std::string text) {
    // The counter lives as long as the test process, so two pushes never carry the same incoming
    // id, not even from different tests or apps.
    static int n = 0;
    // The guard from lock() is a temporary that ends with this statement, so the state is free
    // again when the caller goes on to app.update().
    auto id = app.state->lock()->push(model::Platform::Irc,
                                      model::Incoming{.id = "t" + std::to_string(n++), .author = author, .text = text});
    // An ASSERT cannot be used in a function that returns a value. A refused comment therefore
    // marks the test as failed and yields 0, the id the tests also pass for operations without a
    // target.
    EXPECT_TRUE(id);
    return id.value_or(0);
}

// Copies the id out while the guard is held, so nothing returned points into the shared state.
// Callers compare it with an id, or test it for "nothing on air".
std::optional<std::uint64_t> aired(App& app) {
    auto s = app.state->lock();
    if (!s->on_air) return std::nullopt;
    return s->on_air->id;
}

TEST(SocialUpdate, SourcesStartOnAddAndStopWhenSwitchedOff) {
    // The script is a handshake: the welcome waits for USER, and the end of the name list and the
    // one chat line wait for JOIN. The comment can reach the feed only if the client registered
    // and joined first.
    IrcFake fake({.script = {IrcFake::Await{"USER"}, IrcFake::Send{":srv 001 me :hi\r\n"}, IrcFake::Await{"JOIN"},
                             IrcFake::Send{":srv 366 me #live :End\r\n"},
                             IrcFake::Send{":ann!a@h PRIVMSG #live :first comment\r\n"}}});
    // Declared after the fake server, so the app and the rig are destroyed before it and the
    // source never outlives the server it talks to.
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    app->update(msg::NewSource{NewKind::Irc});
    // Field 0 is the server and field 1 the channel. The blanks around the address are typed on
    // purpose: the settings file checked below must hold it without them.
    app->update(msg::NewSourceField{0, "  irc://" + fake.address() + " "});
    app->update(msg::NewSourceField{1, "#live"});
    app->update(msg::AddSource{});
    EXPECT_FALSE(app->new_source);
    // The source connects and reads on its own while the test goes on, so both results are polled
    // for up to five seconds.
    ASSERT_TRUE(wait_until([&] { return fake.connections() == 1; }, std::chrono::seconds(5)));
    ASSERT_TRUE(wait_until([&] { return app->state->lock()->feed.size() == 1; }, std::chrono::seconds(5)));
    // The match includes line breaks and indentation, so a change of the JSON layout fails here
    // too. The doubled braces are fmt escapes for single ones, and the leading true is the enabled
    // flag that is read back as sources[0].first further down.
    EXPECT_NE(rig.file(*app).find(fmt::format(R"([
      true,
      {{
        "Irc": {{
          "server": "irc://{}",
          "channel": "#live"
        }})",
                                              fake.address())),
              std::string::npos)
        << rig.file(*app);

    // Out of range: nothing changes, nothing restarts.
    app->update(msg::SourceEnabled{3, false});
    app->update(msg::RemoveSource{3});
    EXPECT_EQ(app->saved.sources.size(), 1u);
    EXPECT_EQ(fake.connections(), 1);

    // Taken before the update, so time spent blocked inside the command counts as well. Stopping
    // has to break off a source that is waiting for more input, all within one second.
    const auto off = std::chrono::steady_clock::now();
    app->update(msg::SourceEnabled{0, false});
    ASSERT_TRUE(wait_until([&] { return fake.closed() == 1; }, std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - off, std::chrono::seconds(1));
    // Checked twice: at once, because switching off must clear the status itself, and again after
    // 600 ms, because a task still winding down could put one back. The unchanged connection count
    // then shows that nothing reconnected in the pause.
    EXPECT_TRUE(app->state->lock()->statuses.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_TRUE(app->state->lock()->statuses.empty()) << "a stopped task reported late";
    EXPECT_EQ(fake.connections(), 1);
    // A source that is switched off stays in the list with its flag false; only RemoveSource takes
    // it out of the file.
    EXPECT_FALSE(app::decode(rig.file(*app)).value().sources[0].first);
    app->update(msg::RemoveSource{0});
    EXPECT_TRUE(app::decode(rig.file(*app)).value().sources.empty());
}

TEST(SocialUpdate, AutoAdvanceAirsEveryIntervalAndRestartsOnEveryAirChange) {
    Rig rig;
    rig.given(R"({"auto_secs": 3})");
    auto app = rig.boot();
    ASSERT_TRUE(app);
    // Only a and b get approved and so queue up. The third comment stays out of the queue, which
    // lets the test air it directly later.
    const auto a = push(*app, "A", "one"), b = push(*app, "B", "two"), c = push(*app, "C", "three");
    app->update(msg::Op{"approve", a});
    app->update(msg::Op{"approve", b});
    // Moves the rig's clock first and then ticks, so the update sees the new time. No real time
    // passes, which makes the edges of the interval exact.
    auto tick = [&](int ms) {
        rig.advance(std::chrono::milliseconds(ms));
        app->update(msg::Tick{});
    };
    app->update(msg::AutoToggle{true});
    // The interval of 3 s counts from the toggle: at 2750 ms nothing airs, and at exactly 3000 ms
    // the first queued comment does, so the limit itself is included.
    tick(2750);
    EXPECT_FALSE(aired(*app));
    tick(250);
    EXPECT_EQ(aired(*app), a);
    tick(1000);
    // An air from the web page in between restarts the interval.
    {
        // Airs through the state and not through update(), so the app can learn of it only on its
        // next tick. The block releases the guard before that tick.
        auto s = app->state->lock();
        s->set_air(s->find(c));
    }
    tick(250);  // the tick that sees the change: the interval runs from here
    // Counted from the first airing this would be 1000 + 250 + 2750 = 4000 ms, and b would already
    // be on air. Still seeing c proves the restart, and 250 ms later the 3000 ms since the
    // noticing tick are full.
    tick(2750);
    EXPECT_EQ(aired(*app), c);
    tick(250);
    EXPECT_EQ(aired(*app), b);

    // A pinned aired comment blocks advancing; unpinning restarts the interval.
    const auto d = push(*app, "D", "four");
    app->update(msg::Op{"approve", d});
    app->update(msg::Op{"pin", b});
    // Two full intervals pass while b is pinned. They must not be saved up: after unpinning, d has
    // to wait a whole interval of its own, 2750 ms plus 250 ms.
    tick(3000);
    tick(3000);
    EXPECT_EQ(aired(*app), b);
    app->update(msg::Op{"pin", b});
    tick(2750);
    EXPECT_EQ(aired(*app), b);
    tick(250);
    EXPECT_EQ(aired(*app), d);

    // An empty queue with nothing on air does nothing, repeat or not.
    app->update(msg::Repeat{true});
    app->update(msg::Op{"hide", 0});
    // The counter is compared as well as the air, so an idle tick that touched the state without a
    // visible result would also fail.
    const auto changes = app->state->lock()->changes;
    tick(3000);
    tick(3000);
    EXPECT_FALSE(aired(*app));
    EXPECT_EQ(app->state->lock()->changes, changes);
}

TEST(SocialUpdate, FavouritesAndBlocksFromTheWebPageReachTheFileAndComeBack) {
    Rig rig;
    std::uint64_t fav = 0;
    std::string key;
    {
        auto app = rig.boot();
        ASSERT_TRUE(app && app->port());
        key = app->saved.web_key;
        fav = push(*app, "Ann", "keep me");
        const auto blocked = push(*app, "Troll", "spam");
        // Both operations go through the HTTP interface with the key, as the web page sends them.
        // They change the shared state without passing through update(), so the file is read only
        // after a tick.
        for (auto [op, id] : {std::pair{"favourite", fav}, std::pair{"block", blocked}}) {
            auto r = curl({"-s", "-X", "POST", "-H", "content-type: application/json", "--data",
                           fmt::format(R"({{"op":"{}","id":{}}})", op, id),
                           fmt::format("http://127.0.0.1:{}/api/action?key={}", *app->port(), key)});
            EXPECT_EQ(r.status, 204u) << r.body;
        }
        app->update(msg::Tick{});
        auto saved = app::decode(rig.file(*app)).value();
        ASSERT_EQ(saved.favourites.size(), 1u);
        EXPECT_EQ(saved.favourites[0].text, "keep me");
        ASSERT_EQ(saved.blocked_users.size(), 1u);
        EXPECT_EQ(saved.blocked_users[0].name, "Troll");

        // An edited favourite's text reaches the file on the next tick, though its id stays.
        app->state->lock()->edit(fav, "kept, edited");
        // The set of favourite ids is the same before and after the edit. Comparing ids alone to
        // decide whether to save would miss the new text.
        app->update(msg::Tick{});
        EXPECT_EQ(app::decode(rig.file(*app)).value().favourites[0].text, "kept, edited");

        // Many quick edits, as from typing. Whatever is written in between, the file must hold the
        // last value when it is read.
        for (int i = 0; i < 200; ++i) app->update(msg::Blocked{"w" + std::to_string(i)});
        EXPECT_EQ(app::decode(rig.file(*app)).value().blocked, "w199");
    }
    // The first app is gone by now, and the same rig boots a second one from the file left behind.
    // Nothing is pushed into it, so airing by the old id works only if the favourite came back
    // with its id and its edited text.
    auto again = rig.boot();
    ASSERT_TRUE(again);
    again->update(msg::Op{"air", fav});
    EXPECT_EQ(aired(*again), fav);
    EXPECT_EQ(again->on_air->text, "kept, edited");
    EXPECT_EQ(again->state->lock()->rules.blocked, std::vector<std::string>{"w199"});
}

TEST(SocialUpdate, ATypedCommentNeedsTextAndTakesTheDefaultName) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    app->update(msg::ManualName{"  "});
    // Blank text sends nothing and stays in its box. A blank name is no obstacle: it is replaced
    // by the default name in the comment, while the box keeps what was typed.
    app->update(msg::ManualText{" \t "});
    app->update(msg::SendManual{});
    EXPECT_TRUE(app->state->lock()->feed.empty());
    EXPECT_EQ(app->manual_text, " \t ");
    app->update(msg::ManualText{"  from the phone  "});
    app->update(msg::SendManual{});
    // SendManual puts the comment into the shared state; the test ticks before it reads the
    // window's own copy of the feed. The newest comment is at index 0, as the second send shows.
    app->update(msg::Tick{});
    ASSERT_EQ(app->feed.size(), 1u);
    EXPECT_EQ(app->feed[0].author, kelvra_i18n::t("social.manual_default_name"));
    EXPECT_EQ(app->feed[0].text, "from the phone");
    EXPECT_EQ(app->feed[0].platform, model::Platform::Manual);
    EXPECT_EQ(app->manual_text, "");
    EXPECT_EQ(app->manual_name, "  ");
    app->update(msg::ManualName{"Caller"});
    app->update(msg::ManualText{"second"});
    app->update(msg::SendManual{});
    app->update(msg::Tick{});
    EXPECT_EQ(app->feed[0].author, "Caller");
    EXPECT_EQ(app->manual_name, "Caller");
}

TEST(SocialUpdate, PollEditsKeepOrClearTheVotesAndStayWithinTwoToEightOptions) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app && app->port());
    app->update(msg::PollOpen{true});
    // Keywords pair a number with a letter, so "1" votes for the first option and "#B" for the
    // second. One vote of two each gives 50 and 50 percent.
    push(*app, "v1", "1");
    push(*app, "v2", "#B");
    app->update(msg::Tick{});
    EXPECT_EQ(app->poll_total, 2u);
    EXPECT_EQ(app->poll_percent, (std::vector<std::uint32_t>{50, 50}));

    // Asks the web page's poll endpoint, so the count is what viewers get. The 8 is the length of
    // "total": with its quotes and colon; the digits run from there to the next comma or brace.
    auto total = [&] {
        auto r = curl({"-s", fmt::format("http://127.0.0.1:{}/api/poll", *app->port())});
        auto at = r.body.find("\"total\":");
        return r.body.substr(at + 8, r.body.find_first_of(",}", at) - at - 8);
    };
    // Wording does not change what a vote meant, so label and question edits keep both votes. New
    // keywords do change it, and the count goes back to 0.
    app->update(msg::PollLabel{0, "Yes"});
    app->update(msg::PollQuestion{"Ready?"});
    EXPECT_EQ(total(), "2");
    app->update(msg::PollLabel{7, "dropped"});
    app->update(msg::PollKeywords{0, "yes, y"});
    EXPECT_EQ(total(), "0");
    auto saved = app::decode(rig.file(*app)).value();
    EXPECT_EQ(saved.poll.question, "Ready?");
    EXPECT_EQ(saved.poll.options[0].keywords, "yes, y");

    // With two options left the removal is refused. Of the eight additions that follow, six bring
    // the list to its limit of 8 and the last two are ignored. An option's default keywords come
    // from its place, so the eighth gets "8, #H".
    app->update(msg::RemovePollOption{0});
    EXPECT_EQ(app->saved.poll.options.size(), 2u);
    for (int i = 0; i < 8; ++i) app->update(msg::AddPollOption{});
    ASSERT_EQ(app->saved.poll.options.size(), 8u);
    EXPECT_EQ(app->saved.poll.options[7].keywords, "8, #H");
    app->update(msg::RemovePollOption{8});
    EXPECT_EQ(app->saved.poll.options.size(), 8u);
    app->update(msg::RemovePollOption{2});
    EXPECT_EQ(app->saved.poll.options.size(), 7u);
    // The settings and the running poll hold separate copies of the definition, which have to
    // agree after each edit, refused ones included.
    EXPECT_EQ(app->state->lock()->poll.spec, app->saved.poll);
}

TEST(SocialUpdate, TheAccentBoxTakesColoursAndTheWindowsRepeatFlagDrivesNext) {
    Rig rig;
    rig.given(R"({"repeat": false})");
    auto app = rig.boot();
    ASSERT_TRUE(app && app->port());
    auto current = [&] { return curl({"-s", fmt::format("http://127.0.0.1:{}/api/current", *app->port())}).body; };

    // Blanks and any number of leading # are ignored when the colour is read: ff, 88 and 00 give
    // 255, 136 and 0. The box keeps the raw typing so that it does not change under the user's
    // hands. Choosing a colour also turns the platform accent off.
    app->update(msg::AccentHex{"  ##ff8800 "});
    EXPECT_EQ(app->accent_hex, "  ##ff8800 ");
    EXPECT_EQ(app->saved.style.accent, (style::Rgb{255, 136, 0}));
    EXPECT_FALSE(app->saved.style.platform_accent);
    EXPECT_NE(current().find("\"platform_accent\":false"), std::string::npos) << current();
    // Five digits are no colour yet. The box shows them, but the last valid accent stays in force.
    app->update(msg::AccentHex{"#12345"});
    EXPECT_EQ(app->accent_hex, "#12345");
    EXPECT_EQ(app->saved.style.accent, (style::Rgb{255, 136, 0}));
    app->update(msg::Swatch{{240, 240, 240}});
    EXPECT_EQ(app->accent_hex, "#f0f0f0");
    app->update(msg::Kind{style::Kind::Ticker});
    app->update(msg::Size{160});
    EXPECT_EQ(app->state->lock()->style, app->saved.style);
    EXPECT_EQ(app::decode(rig.file(*app)).value().style.size, 160u);

    // "next" from the window follows the saved repeat flag, whatever the state's says.
    const auto a = push(*app, "A", "one");
    app->update(msg::Op{"air", a});
    app->update(msg::Op{"hide", 0});
    // The two flags are set to opposite values, first one way and then the other, because equal
    // values could not show which one "next" obeys. The queue is empty, so only repeat can bring
    // the hidden comment back.
    app->state->lock()->repeat = true;
    app->update(msg::Op{"next", 0});
    EXPECT_FALSE(aired(*app));
    app->update(msg::Repeat{true});
    app->state->lock()->repeat = false;
    app->update(msg::Op{"next", 0});
    EXPECT_EQ(aired(*app), a);
}

TEST(SocialUpdate, PicturesTheStateDroppedLeaveTheWindow) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    auto pic = std::make_shared<kelvra_media::frame::Frame>(kelvra_media::frame::Frame::solid(2, 2, 0xff0000ffu));
    {
        // The pictures are put in behind the state's methods, so the change counter is raised by
        // hand, here and again after the erase.
        auto s = app->state->lock();
        s->avatars["https://p/a.png"] = model::Avatar{"/c/a.png", pic};
        s->avatars["https://p/b.png"] = model::Avatar{"/c/b.png", pic};
        ++s->changes;
    }
    app->update(msg::Tick{});
    EXPECT_EQ(app->avatars.size(), 2u);
    const auto handle = app->avatars.at("https://p/a.png").id();
    {
        auto s = app->state->lock();
        s->avatars.erase("https://p/b.png");
        ++s->changes;
    }
    app->update(msg::Tick{});
    EXPECT_EQ(app->avatars.size(), 1u);
    // The window keeps two maps of pictures, and a dropped one has to leave both.
    EXPECT_EQ(app->avatar_images.size(), 1u);
    EXPECT_EQ(app->avatars.at("https://p/a.png").id(), handle) << "a picture kept keeps its handle";
}

TEST(SocialCsv, FieldsAreGuardedAndQuoted) {
    // A first character that a spreadsheet may take for the start of a formula gets an apostrophe;
    // one after a blank does not. Quoting comes second and looks at the whole field, so "=1,2"
    // gains the apostrophe and then the quotes. A carriage return needs both, a tab only the
    // apostrophe.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"=1+1", "'=1+1"},
        {"-2", "'-2"},
        {"+3", "'+3"},
        {"@x", "'@x"},
        {"\tcmd", "'\tcmd"},
        {"\rcmd", "\"'\rcmd\""},
        {" =1", " =1"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=1,2", "\"'=1,2\""},
    };
    for (const auto& c : cases) EXPECT_EQ(export_::field(c.in), c.out) << c.in;
}

TEST(SocialCsv, AFileHasTheMarkTheHeaderAndCrLfAfterEveryLine) {
    // Stands in for the favourites lookup: it decides the last column, "yes" for id 2 and empty
    // otherwise.
    auto yes_for_2 = [](const model::Comment& c) { return c.id == 2; };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string header = "time,platform,author,username,message,profile_picture,photo,favourite\r\n";
    EXPECT_EQ(export_::to_csv(std::deque<model::Comment>{}, yes_for_2), bom + header);

    auto one = comment(1, "=SUM(A1)");
    one.username = "a1";
    auto two = comment(2, "with, comma");
    two.avatar = "https://p/a.png";
    two.photo = "https://p/b.jpg";
    two.platform = model::Platform::Manual;
    const std::string csv = export_::to_csv(std::deque<model::Comment>{one, two}, yes_for_2);
    // The first row ends in three commas for its empty picture, photo and favourite. The second
    // has no username, hence the two commas after A2.
    EXPECT_EQ(csv, bom + header + "10:00:00,IRC,A1,a1,'=SUM(A1),,,\r\n" +
                       fmt::format("10:00:00,{},A2,,\"with, comma\",https://p/a.png,https://p/b.jpg,yes\r\n",
                                   model::display_name(model::Platform::Manual)));
}

TEST(SocialCsv, ASpreadsheetShowsAGuardedFormulaAsText) {
    if (!fs::exists("/usr/bin/soffice")) GTEST_SKIP() << "no office suite here";
    const fs::path dir = kelvra::testing::temp_dir("csv");
    const fs::path file = dir / "export.csv";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the office suite opens it. Binary mode keeps the line ends as written.
    std::ofstream(file, std::ios::binary) << export_::to_csv(std::deque<model::Comment>{comment(1, "=1+1")}, {});
    auto done = kelvra::process::run({"soffice", "-env:UserInstallation=file://" + (dir / "profile").string(), "--headless",
                                      "--convert-to", "html", "--outdir", dir.string(), file.string()},
                                     std::chrono::seconds(120), {.output = kelvra::process::Output::Capture});
    ASSERT_TRUE(done && done->ok()) << (done ? done->output : done.error().text());
    std::string html = testing::read_file(dir / "export.html");
    // Line breaks inside the generated HTML could split a cell. Without them one search finds the
    // cell as text, and a cell holding 2 would mean the formula had been worked out.
    std::erase(html, '\n');
    EXPECT_NE(html.find(">'=1+1</td>"), std::string::npos) << html;
    EXPECT_EQ(html.find(">2</td>"), std::string::npos) << html;
}

TEST(SocialExport, TheDialogProposesANameAndTheAnswerDecidesWhatIsWritten) {
    Rig rig;
    auto app = rig.boot();
    ASSERT_TRUE(app);
    const auto a = push(*app, "Ann", "=1+1");
    app->update(msg::Op{"favourite", a});

    // update() only describes the dialog and the write as effects. The test plays the window's
    // part: it answers the dialog, feeds the resulting message back, runs the job and feeds its
    // outcome back too.
    auto task = app->update(msg::Export{ExportList::Favourites});
    auto dialogs = task.all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    const auto& d = *dialogs[0];
    EXPECT_EQ(d.mode, kelvra_ui::FileDialogMode::SaveFile);
    EXPECT_EQ(d.title, kelvra_i18n::t("social.export"));
    ASSERT_EQ(d.filters.size(), 1u);
    EXPECT_EQ(d.filters[0].name, "CSV");
    EXPECT_TRUE(std::regex_match(d.file_name, std::regex("favourites-\\d{4}-\\d{2}-\\d{2}-\\d{4}\\.csv"))) << d.file_name;

    // Cancelled: no file, no notice.
    auto cancelled = d.on_result({});
    // An empty answer means cancelled. It still produces a message, which must lead to no further
    // effects.
    ASSERT_TRUE(cancelled.as<Message>());
    EXPECT_TRUE(app->update(*cancelled.as<Message>()).empty());
    EXPECT_FALSE(app->notice);

    const fs::path target = kelvra::testing::temp_dir("export") / "out.csv";
    auto chosen = d.on_result({target.string()});
    auto write = app->update(*chosen.as<Message>());
    auto job = write.all<kelvra_ui::effect::Job>();
    ASSERT_EQ(job.size(), 1u);
    // The write happens here, in the job, and not in update(). The notice appears only once the
    // outcome has gone through update() as well.
    auto outcome = job[0]->run(std::stop_token{});
    ASSERT_TRUE(outcome.as<Message>());
    app->update(*outcome.as<Message>());
    ASSERT_TRUE(app->notice);
    EXPECT_EQ(app->notice->text, kelvra_i18n::tf("social.exported", {{"path", target.string()}}));
    const std::string bytes = testing::read_file(target);
    EXPECT_TRUE(bytes.starts_with("\xEF\xBB\xBFtime,platform")) << bytes;
    EXPECT_NE(bytes.find(",'=1+1,,,yes\r\n"), std::string::npos) << bytes;

    // A target that cannot be written gives the failure notice with the system's text.
    auto feed_task = app->update(msg::Export{ExportList::Feed});
    auto again = feed_task.all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_TRUE(again[0]->file_name.starts_with(kelvra_i18n::t("social.export_name_feed") + "-"));
    // A plain file where the folder should be: no one, root included, can write below it.
    const fs::path blocker = target.parent_path() / "not-a-folder";
    std::ofstream(blocker) << "x";
    auto bad = again[0]->on_result({(blocker / "x.csv").string()});
    auto bad_task = app->update(*bad.as<Message>());
    auto bad_job = bad_task.all<kelvra_ui::effect::Job>();
    ASSERT_EQ(bad_job.size(), 1u);
    app->update(*bad_job[0]->run(std::stop_token{}).as<Message>());
    ASSERT_TRUE(app->notice);
    EXPECT_TRUE(app->notice->text.starts_with("Could not save the file: ")) << app->notice->text;
    // The text must be longer than the fixed prefix, so an empty system message would fail.
    EXPECT_GT(app->notice->text.size(), std::string("Could not save the file: ").size());
}

}  // namespace
}  // namespace kelvra_4

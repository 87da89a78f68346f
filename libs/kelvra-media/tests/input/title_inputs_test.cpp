// Title inputs through the runtime: simple titles, data titles and live templates fed by a local HTTP
// server, and template files with their animation thread.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/media/input/title_feeds.hpp"
#include "kelvra/media/input/title_render.hpp"
#include "kelvra/media/template/json.hpp"
#include "kelvra/media/title/timeline.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
using kelvra_media::frame::Frame;
using kelvra::testing::HttpFake;
namespace tmpl = kelvra_media::tmpl;
namespace fs = std::filesystem;

namespace {

using FramePtr = std::shared_ptr<const Frame>;

// The fixture adds nothing of its own: baseline_ and threads_ended come from rig::InputTest, and
// the tests compare thread counts with baseline_ rather than with zero.
class TitleInputs : public rig::InputTest {};

// Tests every byte, not just alpha, so a pixel with colour but zero alpha fails. A null or empty
// frame is not transparent either, which keeps "a blank picture is stored" apart from "no picture
// is stored".
bool transparent(const FramePtr& f) {
    return f && !f->data.empty() && std::all_of(f->data.begin(), f->data.end(), [](std::uint8_t b) { return b == 0; });
}

// Pixels are four bytes with alpha last: in a 192 wide frame, (96, 54) is byte (54 * 192 + 96) * 4
// + 3 = 41859. Neither the pointer nor the coordinates are checked, so the caller needs a frame
// that holds the pixel.
std::uint8_t alpha_at(const FramePtr& f, std::uint32_t x, std::uint32_t y) {
    return f->data[(std::size_t{y} * f->width + x) * 4 + 3];
}

// Waits for a newest frame that passes `test` and returns it (null when none came).
FramePtr wait_frame(InputRuntime& rt, const std::function<bool(const FramePtr&)>& test,
                    std::chrono::milliseconds limit = 5000ms) {
    // Keeps the very frame that passed. Asking the runtime again after the wait could give a newer
    // one that was not tested.
    FramePtr seen;
    rig::wait_until(
        [&] {
            FramePtr f = rt.newest_frame();
            if (f && test(f)) seen = f;
            return seen != nullptr;
        },
        limit);
    return seen;
}

// An input without an error counts as "not yet", so the predicate gets real messages only. An
// error that is already set passes at once, so a caller waiting for a new one must ask for a
// different text.
bool wait_error(InputRuntime& rt, const std::function<bool(const std::string&)>& test,
                std::chrono::milliseconds limit = 5000ms) {
    return rig::wait_until([&] {
        auto e = rt.error_text();
        return e && test(*e);
    }, limit);
}

bool contains(const std::string& haystack, std::string_view needle) { return haystack.find(needle) != std::string::npos; }

// Frames that the input stores over a while, told apart by identity.
std::size_t distinct_frames(InputRuntime& rt, std::chrono::milliseconds over) {
    // Counts frame objects, not changes in their pixels: two equal pictures drawn one after the
    // other count as two. The frame already stored at the start counts too, so a result of 3 means
    // at least two new ones.
    std::set<const Frame*> seen;
    std::vector<FramePtr> keep;  // so no address is reused meanwhile
    const auto end = std::chrono::steady_clock::now() + over;
    while (std::chrono::steady_clock::now() < end) {
        // Sampling can miss a frame that is replaced between two looks, so the result is a lower
        // bound. Callers should compare it with "at least", not with an exact number.
        if (FramePtr f = rt.newest_frame(); f && seen.insert(f.get()).second) keep.push_back(f);
        std::this_thread::sleep_for(3ms);
    }
    return seen.size();
}

// ---------------------------------------------------------------- simple titles

TEST_F(TitleInputs, TitleInputHasItsPictureAtOnceAndRedrawsOnSetTitle) {
    TitleSpec spec;
    spec.headline = "Guest";
    auto rt = InputRuntime::start(SourceKind::Title{spec}, 640, 360);
    // Read without waiting: start must have stored the picture before it returns.
    ASSERT_NE(rt->newest_frame(), nullptr);
    EXPECT_EQ(*rt->newest_frame(), render(spec, 640, 360));
    EXPECT_FALSE(rt->error_text());
    EXPECT_EQ(kelvra_media::input::input_threads_running(), baseline_) << "a title needs no thread";

    spec.layout = TitleLayout::TopBanner;
    spec.subline = "Second line";
    rt->set_title(spec);
    // Also read without waiting, so set_title has to draw before it returns, on the caller's
    // thread or otherwise.
    EXPECT_EQ(*rt->newest_frame(), render(spec, 640, 360));
}

// ---------------------------------------------------------------- the feeds' records

TEST(TitleFeeds, DataRecords) {
    // A case with `want` must parse to exactly that record. With std::nullopt it must fail, and
    // `error` is a part of the message, not the whole of it.
    struct Case {
        const char* body;
        std::optional<Data> want;
        const char* error = "";
    };
    Data guest;
    guest.headline = "Guest";
    guest.subline = "Welcome";
    // Each expected record is built from the one before it, so a change to guest carries over into
    // red and pictured.
    Data red = guest;
    red.subline = "";
    red.accent = std::array<std::uint8_t, 3>{255, 0, 0};
    Data pictured = red;
    // The JSON for this case has "accent":null, which must read the same as a record with no
    // accent at all.
    pictured.accent.reset();
    pictured.image_path = "/tmp/a.png";
    pictured.visible = false;
    // Columns count from 1 and point at the byte where parsing stopped. In {"accent":[255,0]} the
    // closing bracket is character 17; in {"headline":"a"} {"headline":"b"} the first object takes
    // 16 characters and a space, so the second brace is column 18. The first case also shows that
    // unknown keys, even nested ones, are skipped.
    const Case cases[] = {
        {R"({"headline":"Guest","subline":"Welcome","id":"c1","platform":"Twitch","author":{"name":"x"}})", guest},
        {"  {\"headline\":\"Guest\",\"accent\":[255,0,0]}\n\t ", red},
        {R"({"headline":"Guest","accent":null,"image_path":"/tmp/a.png","visible":false})", pictured},
        {"{}", Data{}},
        {R"({"accent":[255,0]})", std::nullopt, "invalid length 2, expected an array with 3 elements at line 1 column 17"},
        {R"({"accent":[255,0,256]})", std::nullopt, "invalid value: integer `256`, expected u8"},
        {R"({"headline":"a"} {"headline":"b"})", std::nullopt, "trailing characters at line 1 column 18"},
        {R"({"headline":"a","headline":"b"})", std::nullopt, "duplicate field `headline`"},
        {R"({"headline":null})", std::nullopt, "invalid type: null, expected a string"},
        {R"({"visible":"yes"})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
        {"\"text\"", std::nullopt, "expected struct Data"},
        {"{\"headline\":\"\xff\"}", std::nullopt, "UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto got = read_data(c.body);
        if (c.want) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *c.want);
        } else {
            ASSERT_FALSE(got);
            EXPECT_TRUE(contains(got.error().text(), c.error)) << got.error().text();
        }
    }

    // The title a record shows: texts as received, the default colours but for the accent.
    Data spaced;
    spaced.headline = "  Guest ";
    spaced.subline = "  x";
    spaced.accent = std::array<std::uint8_t, 3>{1, 2, 3};
    // An empty path must leave the avatar unset: `want` below never sets one, and the comparison
    // covers the whole spec.
    spaced.image_path = "";
    auto spec = data_title_spec(spaced, TitleLayout::Centered);
    ASSERT_TRUE(spec);
    TitleSpec want;
    want.headline = "  Guest ";
    want.subline = "  x";
    want.layout = TitleLayout::Centered;
    want.accent_rgb = {1, 2, 3};
    EXPECT_EQ(*spec, want);
    spaced.image_path = "/p.png";
    EXPECT_EQ(data_title_spec(spaced, TitleLayout::Centered)->avatar, fs::path("/p.png"));
    spaced.headline = " \t ";
    EXPECT_FALSE(data_title_spec(spaced, TitleLayout::Centered));
    // The headline is made good again so that `visible` alone can be the cause of the missing
    // title.
    spaced.headline = "Guest";
    spaced.visible = false;
    EXPECT_FALSE(data_title_spec(spaced, TitleLayout::Centered));
}

// The box covers the whole 1920x1080 canvas in opaque red, so the alpha of any one pixel shows how
// far a fade has come. The fade tests read the middle pixel for this.
tmpl::Layer rect_layer(tmpl::Anim in = {}, tmpl::Anim out = {}) {
    tmpl::Layer l;
    l.name = "box";
    l.bounds = {0, 0, 1920, 1080};
    tmpl::Rect r;
    r.color = {255, 0, 0, 255};
    l.kind = r;
    l.anim_in = in;
    l.anim_out = out;
    return l;
}

// The layer takes its text from the value named by `field`. It stays near the top of the canvas,
// clear of the ticker layer, so that a test can compare the name while the ticker moves.
tmpl::Layer text_layer(std::string field, float y = 60) {
    tmpl::Layer l;
    l.name = "name";
    l.bounds = {100, y, 1200, 200};
    tmpl::Text t;
    t.field = std::move(field);
    t.text = "Name";
    t.size = 120;
    t.bold = true;
    t.color = {255, 255, 255, 255};
    l.kind = t;
    return l;
}

// A visible clock keeps a template's thread running for good, while a hidden one must not start a
// thread. The flag lets the tests build both from the same layer.
tmpl::Layer clock_layer(bool visible = true) {
    tmpl::Layer l;
    l.name = "clock";
    l.bounds = {100, 700, 900, 200};
    l.visible = visible;
    tmpl::Clock c;
    c.size = 120;
    c.color = {255, 255, 0, 255};
    c.mode = tmpl::ClockMode::TimeOfDay;
    c.format = "HH:MM:SS.t";
    l.kind = c;
    return l;
}

// Sits at the bottom of the canvas, from y 900 to 1050, and never comes to rest, so a template
// with it always has a thread to send new values to.
tmpl::Layer ticker_layer() {
    tmpl::Layer l;
    l.name = "ticker";
    l.bounds = {0, 900, 1920, 150};
    tmpl::Ticker t;
    t.text = "News of the day, running along the bottom of the picture";
    t.size = 80;
    t.color = {255, 255, 255, 255};
    t.speed = 300;
    l.kind = t;
    return l;
}

tmpl::Template make_template(std::vector<tmpl::Layer> layers) {
    tmpl::Template t;
    t.name = "test";
    t.layers = std::move(layers);
    return t;
}

// The values are pasted in as raw JSON, so a test can pass a wrong type such as {"name":5}. The
// two times are fixed, so the same arguments give the same bytes and a repeated answer really is
// the same record.
std::string live_body(const tmpl::Template& t, bool visible, std::string values = R"({"name":"Ada"})") {
    return R"({"template":)" + *tmpl::to_compact_json(t) + R"(,"values":)" + values +
           R"(,"visible":)" + (visible ? "true" : "false") + R"(,"shown_at_ms":1,"hidden_at_ms":null})";
}

TEST(TitleFeeds, LiveRecords) {
    const tmpl::Template t = make_template({text_layer("name")});
    const std::string doc = *tmpl::to_compact_json(t);
    auto good = read_live(live_body(t, true));
    ASSERT_TRUE(good) << good.error().text();
    // The template went out through to_compact_json and came back through read_live, so this fails
    // if either side drops or changes a field that the comparison covers.
    EXPECT_EQ(good->title, t);
    EXPECT_EQ(good->values, (tmpl::FieldValues{{"name", "Ada"}}));
    EXPECT_TRUE(good->visible);

    // Any format tag is taken; "values" may be left out.
    tmpl::Template other_tag = t;
    other_tag.format = "something-else";
    // This body also puts "visible" before "template" and leaves out both times, so neither the
    // order of the keys nor those two fields may be relied on.
    auto tagged = read_live(R"({"visible":false,"template":)" + *tmpl::to_compact_json(other_tag) + "}");
    ASSERT_TRUE(tagged) << tagged.error().text();
    EXPECT_EQ(tagged->title.format, "something-else");
    EXPECT_TRUE(tagged->values.empty());
    EXPECT_FALSE(tagged->visible);

    const std::pair<std::string, std::string> bad[] = {
        {R"({"template":)" + doc + R"(,"values":{"name":5},"visible":true})", "invalid type: integer `5`, expected a string"},
        {R"({"values":{},"visible":true})", "missing field `template`"},
        {R"({"template":)" + doc + "}", "missing field `visible`"},
        {R"({"template":)" + doc + R"(,"visible":true,"visible":false})", "duplicate field `visible`"},
        {live_body(t, true) + " []", "trailing characters"},
        {R"({"template":{"format":"x","name":"n"},"visible":true})", "missing field `layers`"},
        {"\"text\"", "expected struct Live"},
    };
    for (const auto& [body, error] : bad) {
        auto got = read_live(body);
        ASSERT_FALSE(got) << body;
        EXPECT_TRUE(contains(got.error().text(), error)) << got.error().text();
        // Errors about missing fields and wrong types must give a position as well, not just
        // syntax errors.
        EXPECT_TRUE(contains(got.error().text(), " at line ")) << got.error().text();
    }
}

// ---------------------------------------------------------------- data title

TEST_F(TitleInputs, DataTitleShowsEachNewRecord) {
    HttpFake server;
    server.answer({503, "not yet"});
    auto rt = InputRuntime::start(SourceKind::DataTitle{server.url(), TitleLayout::LowerThird}, 640, 360);

    // Transparent, not empty and not black, until a good record arrives.
    ASSERT_TRUE(wait_error(*rt, [](const std::string& e) { return e == "HTTP status 503"; }));
    EXPECT_TRUE(transparent(rt->newest_frame()));

    TitleSpec guest;
    guest.headline = "Guest";
    guest.subline = "Welcome";
    // Drawn once up front, because the predicate below runs on each look at the input and should
    // not render every time.
    const Frame want_guest = render(guest, 640, 360);
    server.answer(R"({"headline":"Guest","subline":"Welcome","id":"c1","author":"someone"})");
    ASSERT_TRUE(wait_frame(*rt, [&](const FramePtr& f) { return *f == want_guest; }));
    EXPECT_FALSE(rt->error_text());

    server.answer(R"({"headline":"Guest","visible":false})");
    // The answers take turns between something to see and nothing to see. Each wait therefore
    // needs a newly stored picture and cannot pass on the one left by the step before.
    ASSERT_TRUE(wait_frame(*rt, transparent));

    TitleSpec red = guest;
    red.subline = "";
    red.accent_rgb = {255, 0, 0};
    const Frame want_red = render(red, 640, 360);
    server.answer(R"({"headline":"Guest","accent":[255,0,0]})");
    const FramePtr shown = wait_frame(*rt, [&](const FramePtr& f) { return *f == want_red; });
    ASSERT_TRUE(shown);
    // The stripe left of the bar is opaque red.
    const std::size_t at = (std::size_t{316 - 1} * 640 + 44 - 1) * 4;
    // The bar's left edge is 0.07 * 640 = 44.8, cut to 44, and its bottom edge 0.88 * 360 = 316.8,
    // cut to 316. The pixel read is (43, 315): the stripe's last column in the bar's last row.
    EXPECT_EQ((std::array{shown->data[at], shown->data[at + 1], shown->data[at + 2], shown->data[at + 3]}),
              (std::array<std::uint8_t, 4>{255, 0, 0, 255}));

    // A visible record with a blank headline shows nothing either.
    server.answer(R"({"headline":"   ","subline":"x"})");
    ASSERT_TRUE(wait_frame(*rt, transparent));
    // An empty picture path reserves no room for a picture.
    server.answer(R"({"headline":"Guest","subline":"Welcome","image_path":""})");
    ASSERT_TRUE(wait_frame(*rt, [&](const FramePtr& f) { return *f == want_guest; }));
}

TEST_F(TitleInputs, DataTitleFailuresSetTheErrorAndKeepThePicture) {
    HttpFake server;
    const std::string good = R"({"headline":"Guest","subline":"Welcome"})";
    server.answer(good);
    auto rt = InputRuntime::start(SourceKind::DataTitle{server.url(), TitleLayout::TopBanner}, 640, 360);
    TitleSpec guest;
    guest.headline = "Guest";
    guest.subline = "Welcome";
    guest.layout = TitleLayout::TopBanner;
    const Frame want = render(guest, 640, 360);
    // The pointer is kept, not just the pixels. The checks below compare addresses, so even an
    // identical picture drawn again would fail them.
    const FramePtr shown = wait_frame(*rt, [&](const FramePtr& f) { return *f == want; });
    ASSERT_TRUE(shown);

    // Each message differs from the one before it, so a wait cannot pass on an old error. The
    // second record starts at column 42, after 40 characters and a space. The large body is one
    // byte over the limit of 10 * 1024 * 1024. The 404 carries a good record, which must be
    // ignored because of its status.
    const struct {
        HttpFake::Answer answer;
        const char* error;
    } failures[] = {
        {{200, R"({"accent":[255,0]})"}, "invalid length 2, expected an array with 3 elements at line 1 column 17"},
        {{200, good + " " + good}, "trailing characters at line 1 column 42"},
        {{200, std::string((std::size_t{10} << 20) + 1, ' ')}, "the response is larger than 10485760 bytes"},
        {{200, "{\"headline\":\"\xc3\x28\"}"}, "UTF-8"},
        {{404, good}, "HTTP status 404"},
        {{200, R"({"visible":1})"}, "invalid type: integer `1`, expected a boolean"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.error);
        server.answer(f.answer);
        EXPECT_TRUE(wait_error(*rt, [&](const std::string& e) { return contains(e, f.error); }))
            << rt->error_text().value_or("no error");
        EXPECT_EQ(rt->newest_frame(), shown) << "the picture on air stays";
    }

    // The same record as before clears the error and is not drawn again.
    server.answer(good);
    ASSERT_TRUE(rig::wait_until([&] { return !rt->error_text(); }));
    const int polls = server.requests();
    // One request may already be under way when the count is read. The second one after it can
    // only be sent once the first has been dealt with, so by then the good record has been handled
    // at least once more.
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() >= polls + 2; }));
    EXPECT_EQ(rt->newest_frame(), shown);
    // The thread's one client keeps its connection across polls.
    EXPECT_LT(server.connections(), server.requests());
}

TEST_F(TitleInputs, DataTitleRequestTimesOutAndStopEndsThePoll) {
    HttpFake server;
    // Requests are numbered from 0. The third field of an answer makes it hang, so the first poll
    // has to time out and the later ones get the record.
    server.script([](int n) {
        if (n == 0) return HttpFake::Answer{200, "", true};
        return HttpFake::Answer{200, R"({"headline":"Late"})"};
    });
    auto rt = InputRuntime::start(SourceKind::DataTitle{server.url(), TitleLayout::LowerThird}, 320, 180);
    // wait_error gives up after 5 s, so the client's own time limit has to be shorter than that.
    EXPECT_TRUE(wait_error(*rt, [](const std::string& e) { return contains(e, "timed out"); }))
        << rt->error_text().value_or("no error");
    TitleSpec late;
    late.headline = "Late";
    ASSERT_TRUE(wait_frame(*rt, [&](const FramePtr& f) { return *f == render(late, 320, 180); }));
    EXPECT_FALSE(rt->error_text());

    // Stopped while a request hangs: that request runs out, then the thread ends without polling again.
    server.answer({200, "", true});
    const int before = server.requests();
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() == before + 1; }));
    rt->shutdown();
    // shutdown does not cut the hanging request short, so the wait must be long enough for that
    // request to run out.
    EXPECT_TRUE(threads_ended(5000ms));
    EXPECT_EQ(server.requests(), before + 1);
}

// ---------------------------------------------------------------- template files

fs::path save(const tmpl::Template& t, std::string_view name) {
    const fs::path path = rig::temp_dir("templates") / (std::string(name) + ".kvtitle");
    auto saved = t.save(path);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not compile
    // in a function that returns a path.
    EXPECT_TRUE(saved) << saved.error().text();
    return path;
}

TEST_F(TitleInputs, StaticTemplateDrawsOnceAndTakesNewValues) {
    const tmpl::Template t = make_template({rect_layer(), text_layer("name")});
    const fs::path path = save(t, "static");
    auto rt = InputRuntime::start(SourceKind::Template{path, {{"name", "Ada"}}}, 384, 216);
    ASSERT_NE(rt->newest_frame(), nullptr);
    EXPECT_FALSE(rt->error_text());
    EXPECT_EQ(*rt->newest_frame(), kelvra_media::title::render(t, {{"name", "Ada"}}, 384, 216));
    EXPECT_EQ(input_threads_running(), baseline_) << "a title that never moves needs no thread";

    rt->set_template_values(path, {{"name", "Bob"}});
    const FramePtr bob = rt->newest_frame();
    EXPECT_EQ(*bob, kelvra_media::title::render(t, {{"name", "Bob"}}, 384, 216));
    // Shows that the two names give different pixels. Without this, the comparison above would
    // also pass if the values were ignored.
    EXPECT_NE(*bob, kelvra_media::title::render(t, {{"name", "Ada"}}, 384, 216));
    rt->set_template_values(path.parent_path() / "missing.kvtitle", {{"name", "Cy"}});
    // Compares addresses: the failed load must not even store an equal picture again.
    EXPECT_EQ(rt->newest_frame(), bob) << "a template that cannot be loaded changes nothing";
    EXPECT_FALSE(rt->error_text());
}

TEST_F(TitleInputs, TemplateThatCannotBeLoadedFailsTheBuild) {
    const fs::path dir = rig::temp_dir("bad-templates");
    const fs::path missing = dir / "missing.kvtitle";
    // The file is loaded inside start, so the error can be read at once. Unlike a data title or
    // live template, which begins with a transparent picture, this input has no picture at all.
    auto rt = InputRuntime::start(SourceKind::Template{missing, {}}, 64, 36);
    EXPECT_EQ(rt->error_text(), missing.string() + ": No such file or directory");
    EXPECT_EQ(rt->newest_frame(), nullptr);

    const fs::path broken = dir / "broken.kvtitle";
    ASSERT_TRUE(kelvra::files::write_atomic(broken, R"({"format":"kelvra-title-1","name":"x"})"));
    rt = InputRuntime::start(SourceKind::Template{broken, {}}, 64, 36);
    // The object is 38 characters long, and a missing field is noticed at its closing brace, hence
    // column 38.
    EXPECT_EQ(rt->error_text(), broken.string() + ": missing field `layers` at line 1 column 38");
}

TEST_F(TitleInputs, TemplateThreadRunsOnlyWhileTheTitleMoves) {
    // A clock on a hidden layer moves nothing.
    {
        const fs::path path = save(make_template({rect_layer(), clock_layer(false)}), "hidden-clock");
        auto rt = InputRuntime::start(SourceKind::Template{path, {}}, 192, 108);
        ASSERT_NE(rt->newest_frame(), nullptr);
        // Read straight after start, so it shows that no thread was started, not that one has
        // already ended.
        EXPECT_EQ(input_threads_running(), baseline_);
    }
    // A visible clock is drawn again and again for the life of the input.
    {
        const fs::path path = save(make_template({clock_layer()}), "clock");
        auto rt = InputRuntime::start(SourceKind::Template{path, {}}, 192, 108);
        EXPECT_EQ(input_threads_running(), baseline_ + 1);
        EXPECT_GE(distinct_frames(*rt, 400ms), 3u);
        EXPECT_EQ(input_threads_running(), baseline_ + 1);
        rt->shutdown();
        EXPECT_TRUE(threads_ended());
    }
    // A half-second entrance is drawn as it runs, then the thread ends by itself on the finished picture.
    {
        const tmpl::Template t = make_template({rect_layer({tmpl::AnimKind::Fade, 0.5f, 0.0f})});
        const fs::path path = save(t, "fade-in");
        auto rt = InputRuntime::start(SourceKind::Template{path, {}}, 192, 108);
        EXPECT_EQ(input_threads_running(), baseline_ + 1);
        std::set<const Frame*> seen;
        std::vector<FramePtr> keep;
        // Collects pictures until the thread count is back at the baseline. The last picture may
        // be stored between the two reads of one pass, which is why it is fetched again
        // afterwards.
        EXPECT_TRUE(rig::wait_until([&] {
            if (FramePtr f = rt->newest_frame(); seen.insert(f.get()).second) keep.push_back(f);
            return input_threads_running() == baseline_;
        }));
        EXPECT_GE(seen.size(), 3u) << "the entrance is drawn as it runs";
        const FramePtr last = rt->newest_frame();
        EXPECT_EQ(*last, kelvra_media::title::render(t, {}, 192, 108));
        std::this_thread::sleep_for(100ms);
        // Compares addresses after a pause many times longer than the gap between two pictures of
        // the entrance would be, so a thread still drawing would show.
        EXPECT_EQ(rt->newest_frame(), last) << "nothing is drawn once the entrance is over";
    }
}

TEST_F(TitleInputs, NewValuesReachARunningTemplateThread) {
    const tmpl::Template t = make_template({text_layer("name"), ticker_layer()});
    const fs::path path = save(t, "ticker");
    auto rt = InputRuntime::start(SourceKind::Template{path, {{"name", "Ada"}}}, 384, 216);
    ASSERT_EQ(input_threads_running(), baseline_ + 1);

    // The top part holds the text layer only; the ticker runs below it.
    const auto top = [](const Frame& f) { return std::vector<std::uint8_t>(f.data.begin(), f.data.begin() + 384 * 60 * 4); };
    // At 384x216 the canvas shrinks to a fifth: the text layer takes rows 12 to 52 and the ticker
    // rows 180 to 210. The first 60 rows, 384 * 60 * 4 = 92160 bytes, hold the name and none of
    // the ticker. Moving either layer or changing the size means working this out again.
    const auto ada = top(kelvra_media::title::render(t, {{"name", "Ada"}}, 384, 216));
    const auto bob = top(kelvra_media::title::render(t, {{"name", "Bob"}}, 384, 216));
    // If both names drew alike, the waits below would prove nothing.
    ASSERT_NE(ada, bob);
    ASSERT_TRUE(wait_frame(*rt, [&](const FramePtr& f) { return top(*f) == ada; }));

    rt->set_template_values(path, {{"name", "Bob"}});
    // A picture the thread had begun before the change may still land; once the new name shows, every
    // picture after it keeps the new name while the ticker goes on moving.
    ASSERT_TRUE(wait_frame(*rt, [&](const FramePtr& f) { return top(*f) == bob; }));
    // Starts empty only after the new name has been seen, so a late picture with the old name is
    // not held against the thread.
    std::set<const Frame*> seen;
    std::vector<FramePtr> keep;
    ASSERT_TRUE(rig::wait_until([&] {
        FramePtr f = rt->newest_frame();
        if (seen.insert(f.get()).second) {
            keep.push_back(f);
            EXPECT_EQ(top(*f), bob);
        }
        return seen.size() >= 5;
    }));
}

// ---------------------------------------------------------------- live template

TEST_F(TitleInputs, LiveTemplateEntranceStartsWhenTheTitleIsSeenOnAir) {
    HttpFake server;
    // A minute-long fade: whatever the machine's pace, the first picture is near its start.
    const tmpl::Template t = make_template({rect_layer({tmpl::AnimKind::Fade, 60.0f, 0.0f})});
    server.answer(live_body(t, true));
    auto rt = InputRuntime::start(SourceKind::TemplateLive{server.url()}, 192, 108);
    // Alpha above zero skips the transparent picture that the input has before the first record
    // arrives.
    const FramePtr first = wait_frame(*rt, [](const FramePtr& f) { return alpha_at(f, 96, 54) > 0; });
    ASSERT_TRUE(first);
    // The wait above ends within 5 s, a twelfth of the fade, so an entrance that starts when the
    // title is first shown is still well below half alpha.
    EXPECT_LT(alpha_at(first, 96, 54), 128);
    EXPECT_TRUE(wait_frame(*rt, [&](const FramePtr& f) { return alpha_at(f, 96, 54) > alpha_at(first, 96, 54); }));
    EXPECT_FALSE(rt->error_text());

    // A record that arrives hidden leaves the input transparent: the build's picture stays.
    HttpFake hidden_server;
    hidden_server.answer(live_body(make_template({rect_layer(), clock_layer()}), false));
    auto hidden = InputRuntime::start(SourceKind::TemplateLive{hidden_server.url()}, 192, 108);
    const FramePtr built = hidden->newest_frame();
    ASSERT_TRUE(transparent(built));
    // By the fourth request the answers to the earlier ones have been handled, so the hidden
    // record has certainly been read.
    ASSERT_TRUE(rig::wait_until([&] { return hidden_server.requests() >= 4; }));
    EXPECT_EQ(hidden->newest_frame(), built);
}

TEST_F(TitleInputs, LiveTemplateExitThenOneTransparentPicture) {
    HttpFake server;
    const tmpl::Template t = make_template({rect_layer({}, {tmpl::AnimKind::Fade, 2.0f, 0.0f})});
    // The picture with no animation in progress. The template has an exit but no entrance, so this
    // is what the input should show as soon as it goes on air.
    const Frame at_rest = kelvra_media::title::render(t, {}, 192, 108);
    server.answer(live_body(t, true));
    auto rt = InputRuntime::start(SourceKind::TemplateLive{server.url()}, 192, 108);
    const FramePtr on_air = wait_frame(*rt, [&](const FramePtr& f) { return *f == at_rest; });
    ASSERT_TRUE(on_air);
    // The same record again and again, with nothing moving, draws nothing more once the title has
    // settled (a busy machine may see the thread's last tick land just after the first resting picture).
    int polls = server.requests();
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() >= polls + 3; }));
    const FramePtr settled = rt->newest_frame();
    ASSERT_TRUE(settled);
    EXPECT_EQ(*settled, at_rest);
    polls = server.requests();
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() >= polls + 3; }));
    EXPECT_EQ(rt->newest_frame(), settled);

    server.answer(live_body(t, false));
    // The title at rest has alpha 255 here and the cleared picture 0, so a value in between can
    // only come from the exit as it runs.
    EXPECT_TRUE(wait_frame(*rt, [](const FramePtr& f) { return alpha_at(f, 96, 54) > 0 && alpha_at(f, 96, 54) < 255; }))
        << "the exit fades the title out";
    // The fade's own last picture can already be transparent, just before the one stored at its end.
    ASSERT_TRUE(wait_frame(*rt, transparent));
    polls = server.requests();
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() >= polls + 3; }));
    // Taken after three more requests, so that the picture stored at the end of the exit has had
    // time to replace the fade's own last one. From here on the address must stay the same.
    const FramePtr cleared = rt->newest_frame();
    ASSERT_TRUE(cleared && transparent(cleared));
    polls = server.requests();
    ASSERT_TRUE(rig::wait_until([&] { return server.requests() >= polls + 3; }));
    EXPECT_EQ(rt->newest_frame(), cleared) << "after the exit nothing is drawn";
}

TEST_F(TitleInputs, LiveTemplateShownDuringItsExitEntersAgainFromTheStart) {
    HttpFake server;
    const tmpl::Template t =
        make_template({rect_layer({tmpl::AnimKind::Fade, 60.0f, 0.0f}, {tmpl::AnimKind::Fade, 60.0f, 0.0f})});
    server.answer(live_body(t, true));
    auto rt = InputRuntime::start(SourceKind::TemplateLive{server.url()}, 192, 108);
    ASSERT_TRUE(wait_frame(*rt, [](const FramePtr& f) { return alpha_at(f, 96, 54) > 0; }));
    // The exit starts from the whole picture...
    server.answer(live_body(t, false));
    // The minute-long entrance had barely begun, so its alpha was far below 240. Reaching that
    // value shows that the exit does not carry on from the half-entered picture.
    ASSERT_TRUE(wait_frame(*rt, [](const FramePtr& f) { return alpha_at(f, 96, 54) >= 240; }));
    // ...and going on air again starts the entrance from its beginning.
    server.answer(live_body(t, true));
    // An even 60 s fade from 240 down to 60 would take about 42 s, far more than the 5 s limit, so
    // a low alpha here must come from the new entrance and not from the old exit.
    EXPECT_TRUE(wait_frame(*rt, [](const FramePtr& f) { return alpha_at(f, 96, 54) < 60; }));
}

TEST_F(TitleInputs, LiveTemplateFeedFailuresLeaveTheClockRunning) {
    // Held by pointer so that the server can be destroyed in the middle of the test while the
    // input goes on polling its address.
    auto server = std::make_unique<HttpFake>();
    const tmpl::Template t = make_template({text_layer("name"), clock_layer()});
    server->answer(live_body(t, true));
    auto rt = InputRuntime::start(SourceKind::TemplateLive{server->url()}, 192, 108);
    ASSERT_TRUE(wait_frame(*rt, [](const FramePtr& f) { return !transparent(f); }));

    server->answer(live_body(t, true, R"({"name":5})"));
    EXPECT_TRUE(wait_error(*rt, [](const std::string& e) {
        return contains(e, "invalid type: integer `5`, expected a string at line 1 column");
    })) << rt->error_text().value_or("no error");
    EXPECT_GE(distinct_frames(*rt, 200ms), 3u) << "the clock goes on";

    server->answer(live_body(t, true));
    // The error has to be gone before the server is, or the next wait would pass on the old
    // message.
    ASSERT_TRUE(rig::wait_until([&] { return !rt->error_text(); }));

    // The feed goes away.
    server.reset();
    // Any text will do, because the wording of a failed connection depends on the system.
    EXPECT_TRUE(wait_error(*rt, [](const std::string& e) { return !e.empty(); }));
    EXPECT_GE(distinct_frames(*rt, 200ms), 3u) << "the clock goes on";
    const FramePtr f = rt->newest_frame();
    EXPECT_FALSE(transparent(f));
}

}  // namespace

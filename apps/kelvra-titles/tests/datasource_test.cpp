// Data sources: CSV and JSON text into tables, files and addresses loaded on jobs, rows into fields and
// the data tab.

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_rig.hpp"
#include "datasource/datasource.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/http_fake.hpp"
#include "kelvra/ui/inspect.hpp"

namespace kelvra_5 {
namespace {

namespace fs = std::filesystem;
using datasource::Table;
using testing::AppRig;
using Rows = std::vector<std::vector<std::string>>;

// Checks the path from raw text to filled title fields in two halves. The first tests call
// parse_text and load directly and compare the Table or the error text with literals. The later
// ones build a Filling, send messages to its app and read app.data, app.values or the view. A
// source is connected there before a DataLoaded result is handed in, and many assertions build on
// the row left by an earlier send, so the order inside a test matters.
TEST(TitlesData, CsvTextIntoATable) {
    struct Case {
        const char* what;
        std::string text;
        Table table;
    };
    // The delimiter is the candidate that occurs most often in the header line, and a tie goes to
    // tab, then semicolon, then comma. A lone word has none of the three, so it falls to tab,
    // which keeps the comma in Ada, Grace as data. A quote opens a quoted cell only at the cell's
    // start; further in, as in ab"cd, it is an ordinary character.
    const Case cases[] = {
        {"byte-order marks before the header", "\xEF\xBB\xBF\xEF\xBB\xBFname,age\nAda,36\n", {{"name", "age"}, Rows{{"Ada", "36"}}}},
        {"one comma and one semicolon: semicolon", "a,b;c\n1,2;3", {{"a,b", "c"}, Rows{{"1,2", "3"}}}},
        {"one of each: tab", "a,b;c\td\n1,2;3\t4", {{"a,b;c", "d"}, Rows{{"1,2;3", "4"}}}},
        {"two commas and a tab: comma", "a,b,c\td\n1,2,3", {{"a", "b", "c\td"}, Rows{{"1", "2", "3"}}}},
        {"one word: tab, one cell a line", "name\nAda, Grace\n", {{"name"}, Rows{{"Ada, Grace"}}}},
        {"quoted delimiter, line break and quote", "a,b\n\"x,\n\"\"y\"\"\",2\n", {{"a", "b"}, Rows{{"x,\n\"y\"", "2"}}}},
        {"quote before and inside", "a,b\n\"ab\"cd,ab\"cd\n", {{"a", "b"}, Rows{{"abcd", "ab\"cd"}}}},
        {"CRLF, and CR kept inside quotes", "a,b\r\n1,\"x\ry\"\r\n", {{"a", "b"}, Rows{{"1", "x\ry"}}}},
        {"blank and delimiter-only lines dropped", "a,b\n\n , \n,\n1,2\n\n", {{"a", "b"}, Rows{{"1", "2"}}}},
        {"headers trimmed, data not", " a , b \n 1 ,2\n", {{"a", "b"}, Rows{{" 1 ", "2"}}}},
        {"an unclosed quote runs to the end", "a\n\"open,\nstill", {{"a"}, Rows{{"open,\nstill"}}}},
        {"a quote at the very end", "a,b\n1,\"2\"", {{"a", "b"}, Rows{{"1", "2"}}}},
        {"header only", "a,b\n", {{"a", "b"}, Rows{}}},
        {"empty", "", {}},
    };
    for (const Case& c : cases) {
        auto got = datasource::parse_text(c.text);
        // Empty text passes this too: it parses to a table without columns instead of failing,
        // unlike an empty JSON array.
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.table) << c.what;
    }
}

TEST(TitlesData, JsonTextIntoATable) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Table> table;  // none: "no table found in the JSON"
    };
    // Keys of the first object come in byte order and later ones are appended, so city follows
    // name although it sorts before it. A missing key or a null gives an empty cell, and a nested
    // value becomes compact JSON text. The search looks at arrays directly inside an object before
    // going deeper, so y is found and x is not.
    const Case cases[] = {
        {"objects, keys in byte order, a later column", R"([{"name": "Ada", "age": 36}, {"name": "Grace", "city": "NY"}])",
         Table{{"age", "name", "city"}, Rows{{"36", "Ada", ""}, {"", "Grace", "NY"}}}},
        {"arrays of arrays with numbers, booleans and null", R"( [["a", "b", "c"], [3, true, null], [2.5, [1,2], {"k":1}]])",
         Table{{"a", "b", "c"}, Rows{{"3", "true", ""}, {"2.5", "[1,2]", "{\"k\":1}"}}}},
        {"an array directly inside wins over deeper ones",
         R"({"a": {"deep": [{"x": 1}]}, "b": [{"y": 2}]})", Table{{"y"}, Rows{{"2"}}}},
        {"scalars skipped, the nested objects searched",
         R"({"a": [1, 2], "b": {"c": [{"n": "x"}]}})", Table{{"n"}, Rows{{"x"}}}},
        {"empty array", "[]", std::nullopt},
        {"empty object", "{}", std::nullopt},
        {"array of numbers", "[1, 2, 3]", std::nullopt},
    };
    for (const Case& c : cases) {
        auto got = datasource::parse_text(c.text);
        if (c.table) {
            ASSERT_TRUE(got) << c.what << ": " << got.error();
            EXPECT_EQ(*got, *c.table) << c.what;
        } else {
            ASSERT_FALSE(got) << c.what;
            EXPECT_EQ(got.error(), "no table found in the JSON") << c.what;
        }
    }
    // A text that starts with a quotation mark is CSV.
    EXPECT_EQ(datasource::parse_text("\"[x]\",y\n1,2").value(), (Table{{"[x]", "y"}, Rows{{"1", "2"}}}));
    // "[" and then broken JSON: the reader's error with its line and column.
    const auto broken = datasource::parse_text("[1,\n 2,,]");
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().find("line 2, column"), std::string::npos) << broken.error();
    // 127 levels read; one more fails in one line, and so does a hundred thousand.
    EXPECT_TRUE(datasource::parse_text(std::string(127, '[') + std::string(127, ']')));
    // 128 is the first depth past the limit. A hundred thousand shows that the reader stops there
    // instead of following the text down, which in a recursive reader could exhaust the stack.
    for (std::size_t depth : {std::size_t{128}, std::size_t{100'000}}) {
        const auto deep = datasource::parse_text(std::string(depth, '[') + std::string(depth, ']'));
        ASSERT_FALSE(deep) << depth;
        EXPECT_NE(deep.error().find("127"), std::string::npos) << deep.error();
        EXPECT_EQ(deep.error().find('\n'), std::string::npos);
    }
}

TEST(TitlesData, AddressesAreFetchedWithinTheirLimits) {
    kelvra::testing::HttpFake fake;
    // An unlisted path such as /table.csv gets the small table at the end. The redirect of /moved
    // leads there too, so following it gives the same table as a direct request.
    fake.script([&](const kelvra::testing::HttpFake::Request& r) -> kelvra::testing::HttpFake::Answer {
        if (r.path == "/missing") return {404, "gone"};
        if (r.path == "/hang") return {.hang = true};
        if (r.path == "/big") return {200, std::string(datasource::kMaxBody + 1, 'a')};
        // The x and the line break are two bytes, so with kMaxBody - 2 letters the body is exactly
        // kMaxBody, which is accepted; /big is one byte longer and fails.
        if (r.path == "/exact") return {200, "x\n" + std::string(datasource::kMaxBody - 2, 'a')};
        if (r.path == "/moved") return {302, "", false, {{"Location", "/table.csv"}}};
        if (r.path == "/to-file") return {302, "", false, {{"Location", "file:///etc/passwd"}}};
        // In UTF-8 the byte E9 opens a three-byte sequence, and the line break after it cannot
        // continue one, so the load fails instead of reading the byte as Latin-1.
        if (r.path == "/latin1") return {200, "name\nJos\xe9\n"};
        return {200, "name,age\nAda,36\n"};
    });
    auto load = [&](std::string path) { return datasource::load(datasource::Url{"  " + fake.url(path) + " "}); };
    EXPECT_EQ(load("/table.csv").value(), (Table{{"name", "age"}, Rows{{"Ada", "36"}}}));
    EXPECT_EQ(load("/missing").error(), "http status: 404");
    EXPECT_EQ(load("/moved").value(), (Table{{"name", "age"}, Rows{{"Ada", "36"}}}));
    EXPECT_FALSE(load("/to-file"));
    EXPECT_FALSE(load("/big"));
    EXPECT_TRUE(load("/exact"));
    EXPECT_EQ(load("/latin1").error(), "stream did not contain valid UTF-8");
    // No answer comes, so load has to give up by itself; this line blocks until it does.
    const auto hang = load("/hang");
    ASSERT_FALSE(hang);
    EXPECT_EQ(hang.error().find('\n'), std::string::npos);
}

TEST(TitlesData, FilesAreReadWholeAndOnlyRegularOnes) {
    const fs::path dir = kelvra::testing::temp_dir("data");
    // The stream is a temporary, destroyed at the end of the statement, which flushes and closes
    // the file before load opens it.
    std::ofstream(dir / "t.json") << R"([{"Name": "Ada"}])";
    EXPECT_EQ(datasource::load(datasource::Path{dir / "t.json"}).value(), (Table{{"Name"}, Rows{{"Ada"}}}));
    EXPECT_FALSE(datasource::load(datasource::Path{dir / "missing.csv"}));
    EXPECT_FALSE(datasource::load(datasource::Path{dir}));
}

// A rig editing a template with text fields name and title and a clock field.
struct Filling : AppRig {
    Filling() {
        auto field = [](std::string f) {
            return tmpl::Layer{.name = f, .bounds = {0, 0, 10, 10}, .kind = tmpl::Text{.field = f, .text = f + " default"}};
        };
        app.template_ = tmpl::Template{.name = "T", .layers = {field("title"), field("name")}};
        app.template_.layers.push_back(tmpl::Layer{.name = "c", .bounds = {}, .kind = tmpl::Clock{.field = "clock"}});
        // The template has just been replaced, so the values are made again from its defaults
        // before they are synced.
        app.values = app.template_.default_values();
        app.sync_values();
    }
    // Hands in a load result without running a job. With keep false the app goes to row 0; with
    // keep true it acts as a reload and holds on to the current row while that row exists.
    void loaded(Table t, bool keep = false) { send(msg::DataLoaded{std::move(t), keep}); }
};

TEST(TitlesData, RowsFillTheFieldsTheyPairWith) {
    // Names pair without regard to case or outer blanks, so the padded TITLE finds title.
    const Table named{{" TITLE ", "Name", "clock"}, Rows{{"Boss", "Ada", "x"}, {"Chief", "Grace"}}};
    EXPECT_EQ(named.mapping({"title", "name"}), (std::vector<datasource::Pair>{{"title", 0}, {"name", 1}}));
    const Table positional{{"a", "b", "c"}, {}};
    // When no header names a field, columns pair by position: a goes to title, b to name, and c is
    // left over. With a single column only the first field gets a pair.
    EXPECT_EQ(positional.mapping({"title", "name"}), (std::vector<datasource::Pair>{{"title", 0}, {"name", 1}}));
    EXPECT_EQ((Table{{"a"}, {}}).mapping({"title", "name"}), (std::vector<datasource::Pair>{{"title", 0}}));
    EXPECT_TRUE((Table{{"a"}, {}}).mapping({}).empty());
    // The summary joins the first three cells that are not blank, so the two blank ones are passed
    // over and x, the fourth with text, is cut.
    EXPECT_EQ((Table{{}, Rows{{" ", "Ann", "", "31", "Lisbon", "x"}}}).summary(0), "Ann \u00b7 31 \u00b7 Lisbon");

    Filling r;
    const std::string clock = r.app.values.at("clock");
    r.send(msg::DataFile{"/data.csv"});
    r.loaded(named);
    EXPECT_EQ(r.app.data.row, 0u);
    EXPECT_EQ(r.app.values.at("title"), "Boss");
    EXPECT_EQ(r.app.values.at("name"), "Ada");
    EXPECT_EQ(r.app.values.at("clock"), clock);  // clock fields are never written
    // A short row gives empty text.
    r.loaded(Table{{"title", "name"}, Rows{{"Only"}}});
    EXPECT_EQ(r.app.values.at("name"), "");
    // Filling fields from rows leaves no undo step, even after two loads that changed values.
    EXPECT_TRUE(r.app.undo.empty());

    // A reload keeps row 3 of 10, and falls back to 0 when the rows shrink.
    Table ten{{"title"}, {}};
    for (int i = 0; i < 10; ++i) ten.rows.push_back({std::to_string(i)});
    r.loaded(ten);
    r.send(msg::DataRow{3});
    r.loaded(ten, true);
    EXPECT_EQ(r.app.data.row, 3u);
    r.loaded(Table{{"title"}, Rows{{"a"}, {"b"}}}, true);
    EXPECT_EQ(r.app.data.row, 0u);
    // A failed reload keeps the table, the row and the values, with the error above.
    r.send(msg::DataRow{1});
    r.send(msg::DataLoaded{std::unexpected(std::string("http status: 500")), true});
    EXPECT_EQ(r.app.data.row, 1u);
    EXPECT_EQ(r.app.data.table.rows.size(), 2u);
    EXPECT_EQ(r.app.values.at("title"), "b");
    EXPECT_EQ(r.app.data.error, "http status: 500");
    // Previous and Next wrap.
    r.send(msg::DataStep{1});
    EXPECT_EQ(r.app.data.row, 0u);
    // Stepping back from row 0 lands on the last of the two rows; a plain subtraction would leave
    // the table.
    r.send(msg::DataStep{-1});
    EXPECT_EQ(r.app.data.row, 1u);
    r.send(msg::DataRow{7});  // stale: ignored
    EXPECT_EQ(r.app.data.row, 1u);
    // Clearing keeps what was written; a preset opened while connected is filled at once.
    r.send(msg::DataClear{});
    EXPECT_FALSE(r.app.data.source);
    EXPECT_EQ(r.app.values.at("title"), "b");
    r.send(msg::DataFile{"/data.csv"});
    r.loaded(Table{{"Name"}, Rows{{"Presenter"}}});
    // The preset brings its own template, so the current row has to be applied again after it
    // opens for Name to hold the cell.
    r.send(msg::LoadPreset{0});
    EXPECT_EQ(r.app.values.at("Name"), "Presenter");
}

TEST(TitlesData, TheTickStepsOrReloadsWhenTheirIntervalsAreDue) {
    Filling r;
    r.send(msg::DataFile{"/data.csv"});
    Table three{{"title"}, Rows{{"a"}, {"b"}, {"c"}}};
    r.loaded(three);
    r.send(msg::DataAutoNext{true});
    r.send(msg::DataPoll{true});
    r.send(msg::DataAutoSecs{"8"});
    r.send(msg::DataPollSecs{"8"});
    // Exactly eight seconds pass, so an interval is due once it is reached, not only when it is
    // exceeded.
    r.advance(8);
    // Both due: only the step happens; the reload follows one tick later.
    kelvra_ui::Task task = r.send(msg::DataTick{});
    EXPECT_TRUE(task.empty());
    EXPECT_EQ(r.app.data.row, 1u);
    r.advance(1);
    // One second after the step the next one is not due, while the reload has waited nine seconds
    // of its eight, so this tick returns the job.
    task = r.send(msg::DataTick{});
    EXPECT_EQ(task.all<kelvra_ui::effect::Job>().size(), 1u);
    EXPECT_TRUE(r.app.data.loading);
    // While loading no second reload starts.
    r.advance(20);
    r.send(msg::DataAutoNext{false});
    EXPECT_TRUE(r.send(msg::DataTick{}).empty());
    r.loaded(three, true);

    // Intervals of 0.5 or letters do nothing until fixed.
    r.send(msg::DataAutoNext{true});
    // Only the row is compared, because polling is still on and a tick may start a reload.
    for (const char* bad : {"0.5", "abc", "", "nan"}) {
        r.send(msg::DataAutoSecs{bad});
        r.advance(30);
        const auto row = r.app.data.row;
        r.send(msg::DataTick{});
        EXPECT_EQ(r.app.data.row, row) << bad;
    }
    r.send(msg::DataAutoSecs{" 2 "});
    // The new interval did not restart the wait, so the step is due with no further advance. One
    // tick makes one step, from 1 to 2, however many intervals have passed.
    r.send(msg::DataTick{});
    EXPECT_EQ(r.app.data.row, 2u);
}

TEST(TitlesData, ConnectingChecksTheAddress) {
    Filling r;
    // The scheme check is case-sensitive: HTTP in capitals is refused before a job or a source is
    // set up.
    r.send(msg::DataUrl{"HTTP://example.test/a.csv"});
    EXPECT_TRUE(r.send(msg::DataConnect{}).empty());
    EXPECT_EQ(r.app.data.error, "Enter an address starting with http:// or https://");
    EXPECT_FALSE(r.app.data.source);
    r.send(msg::DataUrl{"  https://example.test/a.csv "});
    kelvra_ui::Task task = r.send(msg::DataConnect{});
    EXPECT_EQ(task.all<kelvra_ui::effect::Job>().size(), 1u);
    // The source is set by the time the job is returned, with the blanks trimmed from the address.
    // The job is not run here, so nothing is fetched.
    EXPECT_EQ(r.app.data.source, (datasource::Source{datasource::Url{"https://example.test/a.csv"}}));
    // The file dialog offers data files.
    auto dialogs = r.send(msg::DataOpenFile{}).all<kelvra_ui::effect::FileDialog>();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0]->filters, (std::vector<kelvra_ui::FileFilter>{{"CSV / JSON", {"csv", "tsv", "txt", "json"}}}));
    // A file source loads on a job.
    const fs::path dir = kelvra::testing::temp_dir("job");
    std::ofstream(dir / "d.csv") << "title\nFrom file\n";
    task = r.send(msg::DataFile{dir / "d.csv"});
    // run_job returns the result message, which has to be sent back to the app before the values
    // change.
    r.send(AppRig::run_job(task));
    EXPECT_EQ(r.app.values.at("title"), "From file");
}

TEST(TitlesData, TheDataTabListsAtMostFiveHundredRows) {
    using namespace kelvra_ui;
    Filling r;
    r.send(msg::ShowTab{2});
    EXPECT_FALSE(find_key(r.app.view_app(), "data-nav"));  // no source: hint, button and address only
    Table big{{"title"}, {}};
    for (int i = 0; i < 1200; ++i) big.rows.push_back({"row " + std::to_string(i)});
    r.send(msg::DataFile{"/big.csv"});
    r.send(msg::DataLoaded{big, false});
    // Loading selects row 0, so the state with no row is set by hand. The label counts from 1 and
    // shows 0 when there is no row.
    r.app.data.row.reset();
    Element v = r.app.view_app();
    EXPECT_TRUE(find_text(v, "Row 0 of 1200"));
    EXPECT_EQ(children_of(*find_key(v, "data-rows")).size(), 500u);
    EXPECT_TRUE(find_text(v, "Fields filled: title \u2190 title"));
    EXPECT_TRUE(find_text(v, "big.csv"));
    // 499 is the last row listed, and Next goes on to index 500, shown as 501, so stepping is not
    // held to the listed rows.
    r.send(msg::DataRow{499});
    r.send(msg::DataStep{1});
    EXPECT_TRUE(find_text(r.app.view_app(), "Row 501 of 1200"));
    EXPECT_EQ(press(*find_key(r.app.view_app(), "row-4")), Msg(Message{msg::DataRow{4}}));

    // Only clock fields: nothing pairs.
    r.app.template_.layers.resize(0);
    // The template is edited directly with no message sent, so the pairing line has to be worked
    // out when the view is built.
    r.app.template_.layers.push_back(tmpl::Layer{.name = "c", .bounds = {}, .kind = tmpl::Clock{.field = "clock"}});
    EXPECT_TRUE(find_text(r.app.view_app(), "Fields filled: no matching columns"));
    r.app.data.error = "http status: 404";
    EXPECT_TRUE(find_text(r.app.view_app(), "Could not read the data: http status: 404"));
}

}  // namespace
}  // namespace kelvra_5

// The controller and telestrator pages as served: language, direction and texts that must stay text.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "kelvra/i18n/i18n.hpp"
#include "kelvra/i18n/tables.hpp"
#include "kelvra/testing/devtools.hpp"
#include "remote/pages.hpp"
#include "remote_rig.hpp"
#include "state_internal.hpp"

namespace {

using namespace kelvra_1;
using rig::Served;

// The server has the password "secret" and no request here carries it, yet the pages are served:
// the key guards the /api and snapshot routes, not the two pages themselves.
TEST(RemotePages, ServedWithoutKeyInTheCurrentLanguage) {
    Served s("secret");
    for (std::string path : {"/", "/telestrator", "/?key=wrong"}) {
        SCOPED_TRACE(path);
        auto r = s.get(path);
        EXPECT_EQ(r.status, 200u);
        EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
        EXPECT_NE(r.body.find(R"(<html lang="en" dir="ltr">)"), std::string::npos);
    }
    EXPECT_NE(s.get("/").body.find("<title>Web controller</title>"), std::string::npos);
    EXPECT_NE(s.get("/telestrator").body.find("Clear drawing"), std::string::npos);
    // Pages are not refused for coming from elsewhere; a link may open them.
    EXPECT_EQ(s.get("/", {"-H", "Sec-Fetch-Site: cross-site"}).status, 200u);
    EXPECT_EQ(s.get("/", {"-X", "POST"}).status, 405u);

    // The request has to sit between the two calls, because a page takes the language in force
    // when it is served. English is put back before the checks, so a failing check still leaves
    // the following tests in English.
    kelvra_i18n::choose("kelvra-1", "ar");
    auto ar = s.get("/");
    kelvra_i18n::choose("kelvra-1", "en");
    EXPECT_NE(ar.body.find(R"(<html lang="ar" dir="rtl">)"), std::string::npos);
    EXPECT_NE(ar.body.find("وحدة تحكم ويب"), std::string::npos);
    EXPECT_NE(ar.body.find("الاستوديو"), std::string::npos);
}

TEST(RemotePages, TextsAreEscapedForWhereTheyGo) {
    // Both kinds of quote become entities, so the result can also stand inside an attribute value.
    EXPECT_EQ(remote::html_escape(R"(<b a='1'>"&"</b>)"), "&lt;b a=&#39;1&#39;&gt;&quot;&amp;&quot;&lt;/b&gt;");
    EXPECT_EQ(remote::js_string("</script>\"\\\n\u2028\u2029&'"),
              R"("\u003c/script\u003e\"\\\n\u2028\u2029\u0026'")");
    // This lookup gives the same hostile text for any key, so a place in either page that forgets
    // to escape shows up whichever text it uses.
    const remote::Lookup hostile{.t = [](std::string_view) { return std::string("'\"</script><b>x\u2028"); },
                                 .language = {"en", "English", false}};
    for (const auto& html : {remote::controller_page(hostile), remote::telestrator_page(hostile)}) {
        // The only closing script tag is the page's own, and no hostile tag survives as markup.
        EXPECT_EQ(html.find("</script>"), html.rfind("</script>"));
        EXPECT_EQ(html.find("<b>x"), std::string::npos);
    }
}

// English with every text replaced by one that would break out of HTML or a script, for as long as it
// lives.
struct HostileEnglish {
    // Loads the real table to get its complete set of keys, then overwrites the values, so lookups
    // still succeed and return the hostile text.
    explicit HostileEnglish(const std::string& text) {
        auto table = kelvra_i18n::load_table("en");
        if (!table) {
            ADD_FAILURE() << "no English table";
            return;
        }
        for (auto& [key, value] : *table) value = text;
        kelvra_i18n::detail::replace_table_for_tests("en", std::move(*table));
        kelvra_i18n::detail::set_language("en");
    }
    // The table is loaded again rather than kept from the constructor. Without this step the tests
    // that run later in the same process would read the hostile texts as English.
    ~HostileEnglish() {
        if (auto table = kelvra_i18n::load_table("en")) kelvra_i18n::detail::replace_table_for_tests("en", *table);
        kelvra_i18n::detail::set_language("en");
    }
};

TEST(RemotePages, HostileTextsAndNamesStayTextInABrowser) {
    // The trailing &amp; catches a missing escape of "&": the browser would then show a bare "&"
    // and the comparison with this text would fail.
    const std::string hostile = "'\"</script><b>x</b>\u2028&amp;";
    // Declared before the server, so destroyed after it: the hostile table stays in place for as
    // long as pages can be served.
    HostileEnglish english(hostile);
    Served s("pw");
    // The first input's name as the browser must show it; the state document below holds the same
    // text with its quotes escaped for JSON. Parsed as markup, the image would fail to load and
    // its handler would set window.ran.
    const std::string name = R"(<img src=x onerror="window.ran=1">)";
    *s.state->lock() = R"({"fadeToBlack":false,"inputs":[{"id":1,"muted":false,"name":"<img src=x onerror=\"window.ran=1\">","number":1},)"
                       R"({"id":2,"muted":true,"name":"</script>'","number":2}],"overlays":[1,null,null,null,null,null,null,null],)"
                       R"("preview":2,"program":1,"recording":false,"stingers":[true,false,false,false,false,false,false,false],)"
                       R"("streaming":false})";

    kelvra::testing::Browser b;
    b.navigate(s.url("/?key=pw"));
    // The tiles are built by the page's script from the state document, so the checks wait until
    // both inputs have one.
    ASSERT_TRUE(b.wait_for("document.querySelectorAll('#inputs .tile').length === 2"));
    auto text_of = [&](const std::string& expression) { return b.eval(expression).get<std::string>(); };
    EXPECT_EQ(text_of("document.title"), hostile);
    EXPECT_EQ(text_of("document.querySelector('header').textContent"), "Kelvra (" + hostile + ") · " + hostile);
    EXPECT_EQ(text_of("document.querySelector('button[data-f=Cut]').textContent"), hostile);
    // Labels that come through the script, and names that come through the state document.
    EXPECT_EQ(text_of("document.querySelector('#inputs .tile .row button').textContent"), hostile);
    EXPECT_EQ(text_of("document.querySelector('#inputs .tile .n').textContent"), "1 · " + name);
    EXPECT_EQ(text_of("document.querySelectorAll('#inputs .tile .n')[1].textContent"), "2 · </script>'");
    // One image for each of the two tiles; a name parsed as markup would add a third.
    EXPECT_EQ(b.eval("document.querySelectorAll('#inputs img').length"), 2);
    EXPECT_EQ(b.eval("document.querySelectorAll('b').length"), 1);  // the header's own
    EXPECT_EQ(b.eval("document.querySelectorAll('script').length"), 1);
    // The state document has just the first of eight stingers set, so one button is expected.
    EXPECT_EQ(b.eval("document.querySelectorAll('#stingers button').length"), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // a second refresh, and any late handler
    EXPECT_EQ(b.eval("typeof window.ran"), "undefined");
    EXPECT_EQ(b.script_errors(), std::vector<std::string>{});

    kelvra::testing::Browser t;
    t.navigate(s.url("/telestrator?key=pw"));
    ASSERT_TRUE(t.wait_for("document.readyState === 'complete'"));
    EXPECT_EQ(t.eval("document.title").get<std::string>(), hostile);
    EXPECT_EQ(t.eval("document.getElementById('clear').textContent").get<std::string>(), hostile);
    // The script ran to its end.
    EXPECT_EQ(t.eval("typeof width === 'number' && typeof at === 'function'"), true);
    EXPECT_EQ(t.eval("document.querySelectorAll('b').length"), 1);
    EXPECT_EQ(t.script_errors(), std::vector<std::string>{});
}

}  // namespace

// The controller and telestrator pages as served: language, direction and texts that must stay text.
#include <gtest/gtest.h>

#include "kelvra/i18n/i18n.hpp"
#include "remote/pages.hpp"
#include "remote_rig.hpp"

namespace {

using namespace kelvra_1;
using rig::Served;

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

    kelvra_i18n::choose("kelvra-1", "ar");
    auto ar = s.get("/");
    kelvra_i18n::choose("kelvra-1", "en");
    EXPECT_NE(ar.body.find(R"(<html lang="ar" dir="rtl">)"), std::string::npos);
    EXPECT_NE(ar.body.find("وحدة تحكم ويب"), std::string::npos);
    EXPECT_NE(ar.body.find("الاستوديو"), std::string::npos);
}

TEST(RemotePages, TextsAreEscapedForWhereTheyGo) {
    EXPECT_EQ(remote::html_escape(R"(<b a='1'>"&"</b>)"), "&lt;b a=&#39;1&#39;&gt;&quot;&amp;&quot;&lt;/b&gt;");
    EXPECT_EQ(remote::js_string("</script>\"\\\n\u2028\u2029&'"),
              R"("\u003c/script\u003e\"\\\n\u2028\u2029\u0026'")");
    const remote::Lookup hostile{.t = [](std::string_view) { return std::string("'\"</script><b>x\u2028"); },
                                 .language = {"en", "English", false}};
    for (const auto& html : {remote::controller_page(hostile), remote::telestrator_page(hostile)}) {
        // The only closing script tag is the page's own, and no hostile tag survives as markup.
        EXPECT_EQ(html.find("</script>"), html.rfind("</script>"));
        EXPECT_EQ(html.find("<b>x"), std::string::npos);
    }
}

}  // namespace

// Web feeds: markup stripping, the three feed dialects read from fixture files, the comment each entry
// becomes, and documents written to attack the reader.

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/testing/files.hpp"
#include "sources/feed.hpp"

using namespace kelvra_4::sources;

namespace {

std::string fixture(const std::string& name) {
    std::ifstream in(std::string(KELVRA_SOCIAL_TEST_DATA) + "/feeds/" + name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

TEST(StripHtml, Table) {
    struct Case {
        std::string in;
        std::string want;
    };
    const std::vector<Case> cases{
        {"a<b>c", "a c"},
        {"a > b", "a > b"},
        {"x < y", "x"},  // an unclosed '<' drops the rest
        {"  one  \t two\r\nthree \u00a0four  ", "one two three four"},
        {"&amp;lt;b&amp;gt;", "&lt;b&gt;"},  // decoded once: the escaped entity stays an entity
        {"&lt;i&gt;kept&lt;/i&gt;", "<i>kept</i>"},  // decoded after markup is gone, so not markup
        {"Tom &amp; Jerry &quot;live&quot; &#39;now&apos;&nbsp;!", "Tom & Jerry \"live\" 'now' !"},
        {"&copy; &#169;", "&copy; &#169;"},  // no other entity is known
        {"<p>Hello</p><p>world</p>", "Hello world"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_html(c.in), c.want) << c.in;
}

TEST(ParseFeed, Rss2) {
    auto feed = parse_feed(fixture("rss2.xml"));
    ASSERT_TRUE(feed) << feed.error().text();
    EXPECT_EQ(feed->title, "Breaking & news");  // "&amp;amp;" in the file
    EXPECT_EQ(feed->image, "https://news.example/logo.png");
    const std::vector<FeedItem> want{
        // dc:creator before author; a video passed over for the thumbnail after it
        {"story-1", "First story", "Ana Reporter", "https://news.example/1.jpg"},
        // no title: the description, whose escaped markup is stripped; no guid: the link
        {"https://news.example/2", "Hello world", "desk@news.example (Desk)", "https://news.example/2.png"},
        // read as UTF-8 whatever the document declares; no guid or link: the text; audio is no photo
        {"Café: no link, no guid", "Café: no link, no guid", "", std::nullopt},
        {"", "", "", std::nullopt},  // an empty entry is kept
    };
    EXPECT_EQ(feed->items, want);
}

TEST(ParseFeed, Rss1ItemsBesideTheChannel) {
    auto feed = parse_feed(fixture("rss1.rdf"));
    ASSERT_TRUE(feed) << feed.error().text();
    EXPECT_EQ(feed->title, "Blog");
    EXPECT_EQ(feed->image, "https://blog.example/i.png");  // the root's image
    const std::vector<FeedItem> want{
        {"https://blog.example/a", "A post", "Bo", std::nullopt},
        {"https://blog.example/b", "B post", "", std::nullopt},
    };
    EXPECT_EQ(feed->items, want);
}

TEST(ParseFeed, Atom) {
    auto feed = parse_feed(fixture("atom.xml"));
    ASSERT_TRUE(feed) << feed.error().text();
    EXPECT_EQ(feed->title, "Team updates");
    EXPECT_EQ(feed->image, "https://team.example/logo.svg");  // an empty icon gives way to the logo
    const std::vector<FeedItem> want{
        // the first link's href, whatever its rel; a namespaced url and an html type are no photo
        {"https://team.example/r1", "Release", "Cy", std::nullopt},
        // id before link; no title: summary and content joined
        {"urn:uuid:2", "Short long", "", std::nullopt},
    };
    EXPECT_EQ(feed->items, want);
}

TEST(ParseFeed, SmallDocuments) {
    struct Case {
        std::string what;
        std::string xml;
        std::optional<std::string> image;
        std::vector<FeedItem> items;
    };
    const std::vector<Case> cases{
        {"an Atom icon before the logo",
         R"(<feed xmlns="http://www.w3.org/2005/Atom"><icon>https://i/icon.png</icon><logo>https://i/logo.png</logo></feed>)",
         "https://i/icon.png",
         {}},
        {"the channel's image before the root's",
         "<rss><image><url>https://root</url></image><channel><image><url>https://chan</url></image></channel></rss>",
         "https://chan",
         {}},
        {"an image without url is none",
         "<rss><channel><image><title>x</title></image></channel></rss>", std::nullopt, {}},
        {"an image type qualifies a deep enclosure; text starting with an element is empty",
         "<rss><channel><item><title><b>bold</b> tail</title><guid>g</guid><x><y>"
         "<enclosure url='https://p/1.webp' type='image/webp'/></y></x></item></channel></rss>",
         std::nullopt,
         {{"g", "", "", "https://p/1.webp"}}},
        {"character data and CDATA together are one text",
         "<rss><channel><item><title>a <![CDATA[<b>]]> c</title></item></channel></rss>",
         std::nullopt,
         {{"a c", "a c", "", std::nullopt}}},
    };
    for (const auto& c : cases) {
        auto feed = parse_feed(c.xml);
        ASSERT_TRUE(feed) << c.what << ": " << feed.error().text();
        EXPECT_EQ(feed->image, c.image) << c.what;
        EXPECT_EQ(feed->items, c.items) << c.what;
    }
}

TEST(ParseFeed, NotAFeed) {
    auto foo = parse_feed("<foo/>");
    ASSERT_FALSE(foo);
    EXPECT_EQ(foo.error().text(), "not an RSS or Atom feed");

    const std::string html =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Not found</title></head>"
        "<body><p>Sorry<br></p></body></html>";
    auto page = parse_feed(html);
    ASSERT_FALSE(page);
    const std::string text = page.error().text();
    EXPECT_NE(text, "not an RSS or Atom feed");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("mismatch"), std::string::npos) << text;

    EXPECT_FALSE(parse_feed(""));
    EXPECT_FALSE(parse_feed("<rss><channel>"));
}

TEST(ParseFeed, HostileDocuments) {
    // Exponential entity expansion: the parser's limits end it with an error, before the memory goes.
    std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY l0 \"ha\">";
    for (int i = 1; i <= 12; ++i) {
        laughs += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><rss><channel><item><title>&l12;</title></item></channel></rss>";
    auto bomb = parse_feed(laughs);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().text().find('\n'), std::string::npos);

    // External entities and an external DTD subset are never read: the file holds a marker and an
    // entity of its own.
    const auto dir = kelvra::testing::temp_dir("feeds");
    const auto secret = dir / "secret.txt";
    const auto dtd = dir / "evil.dtd";
    std::ofstream(secret) << "root:x:0:0 marker";
    std::ofstream(dtd) << "<!ENTITY fromdtd \"dtd marker\">";
    const std::string external =
        "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"file://" + dtd.string() +
        "\" [<!ENTITY x SYSTEM \"file://" + secret.string() +
        "\">]><rss><channel><title>t</title><item><title>a &x; b</title></item></channel></rss>";
    auto got = parse_feed(external);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->items.size(), 1u);
    EXPECT_EQ(got->items[0].text, "a b");
    const std::string via_dtd = "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"file://" + dtd.string() +
                                "\"><rss><channel><item><title>a &fromdtd; b</title></item></channel></rss>";
    got = parse_feed(via_dtd);
    ASSERT_TRUE(got) << got.error().text();
    ASSERT_EQ(got->items.size(), 1u);
    EXPECT_EQ(got->items[0].text, "a b");

    // An internal entity within the limits is expanded.
    got = parse_feed("<!DOCTYPE rss [<!ENTITY who \"the team\">]><rss><channel><title>By &who;</title></channel></rss>");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->title, "By the team");
}

TEST(FeedIncoming, EntryToComment) {
    Feed feed{.title = "Blog", .image = "https://blog.example/i.png"};
    const FeedItem with_author{"g1", "Hello", "Ann", "https://blog.example/p.png"};
    const FeedItem anonymous{"g2", "Hi", "", std::nullopt};
    const auto a = to_incoming("https://blog.example/feed", feed, with_author);
    EXPECT_EQ(a.id, "rss:https://blog.example/feed:g1");
    EXPECT_EQ(a.user, "Ann");
    EXPECT_EQ(a.author, "Ann");
    EXPECT_EQ(a.username, "Blog");
    EXPECT_EQ(a.text, "Hello");
    EXPECT_EQ(a.avatar, "https://blog.example/i.png");
    EXPECT_EQ(a.photo, "https://blog.example/p.png");
    const auto b = to_incoming("https://blog.example/feed", feed, anonymous);
    EXPECT_EQ(b.user, "Blog");
    EXPECT_EQ(b.author, "Blog");
    EXPECT_EQ(b.username, "");
    EXPECT_FALSE(b.photo);
}

}  // namespace

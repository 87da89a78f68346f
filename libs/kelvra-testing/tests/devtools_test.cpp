// The DevTools rig on a page of its own: screenshots with a transparent background and virtual time.
#include <gtest/gtest.h>

#include "kelvra/testing/devtools.hpp"
#include "kelvra/testing/files.hpp"
#include "kelvra/testing/media.hpp"

namespace {

using namespace std::chrono_literals;
using kelvra::testing::Browser;
using kelvra::testing::Rgba;

TEST(DevTools, ScreenshotOfAPageOverATransparentBackground) {
    Browser browser;  // no camera or microphone flags: this page needs none
    // Size and background are set before the page loads, so the screenshot has exactly 64 by 48
    // pixels and transparency where the page draws nothing.
    browser.set_viewport(64, 48);
    browser.transparent_background();
    browser.navigate("data:text/html,<body style='margin:0'><div style='width:16px;height:16px;background:red'></div>");
    ASSERT_TRUE(browser.wait_for("document.readyState === 'complete' && document.querySelector('div')"));
    const auto png = kelvra::testing::temp_dir("page") / "page.png";
    auto shot = browser.screenshot(png);
    ASSERT_TRUE(shot) << shot.error().text();
    auto pic = kelvra::testing::frame_at(png);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->width, 64u);
    EXPECT_EQ(pic->height, 48u);
    // The red square covers 0 to 15 on both axes, so (4, 4) lies inside it and (40, 30) well
    // outside.
    EXPECT_EQ(pic->at(4, 4), (Rgba{255, 0, 0, 255}));
    EXPECT_EQ(pic->at(40, 30).a, 0) << "no white page behind the content";
}

TEST(DevTools, VirtualTimeRunsThePagesTimers) {
    Browser browser;
    // The timer is due after 60,000 ms of page time. Advancing by 61 s passes it with a second to
    // spare, without the test waiting a minute.
    browser.navigate("data:text/html,<script>setTimeout(() => { document.title = 'later'; }, 60000)</script>");
    ASSERT_TRUE(browser.wait_for("document.readyState === 'complete'"));
    // An empty title here shows that the later change came from the advance and not from loading.
    EXPECT_EQ(browser.eval("document.title"), "");
    auto advanced = browser.advance_virtual_time(61s);
    ASSERT_TRUE(advanced) << advanced.error().text();
    EXPECT_EQ(browser.eval("document.title"), "later") << "a minute of page time passed";
}

}  // namespace

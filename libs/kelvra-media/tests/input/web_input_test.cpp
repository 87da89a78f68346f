// Presentations and web pages through the input runtime: the slide pictures reach the frame slot and move
// with step; a web page's frames reach the frame slot, its failures the error slot, and stopping or
// dropping the input ends its browser.
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/media/input/runtime.hpp"
#include "kelvra/testing/env.hpp"
#include "rig.hpp"
#include "web_rig.hpp"

using namespace kelvra_media::input;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using Rgb = std::array<int, 3>;

// The colour in the middle of the newest picture, or none.
std::optional<Rgb> centre(const InputRuntime& in) {
    auto f = in.newest_frame();
    if (!f || f->width == 0) return std::nullopt;
    const std::uint8_t* p = f->data.data() + (std::size_t{f->height / 2} * f->width + f->width / 2) * 4;
    return Rgb{p[0], p[1], p[2]};
}

bool near(std::optional<Rgb> got, Rgb want, int tolerance) {
    if (!got) return false;
    for (int c = 0; c < 3; ++c)
        if (std::abs((*got)[c] - want[c]) > tolerance) return false;
    return true;
}

// A PDF of 4:3 pages, one solid colour each.
void make_pdf(const fs::path& path, const std::vector<Rgb>& colours) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
    cairo_t* cr = cairo_create(surface);
    for (const auto& c : colours) {
        cairo_set_source_rgb(cr, c[0] / 255.0, c[1] / 255.0, c[2] / 255.0);
        cairo_paint(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

class PresentationInput : public rig::InputTest {};

TEST_F(PresentationInput, DeckShowsItsFirstPageAndStepsClampAtBothEnds) {
    const fs::path dir = rig::temp_dir("deck");
    const fs::path deck = dir / "deck.PDF";
    const std::vector<Rgb> pages = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    make_pdf(deck, pages);
    // Only pdftoppm on the path: a PDF never needs LibreOffice.
    const fs::path bin = rig::temp_dir("bin");
    auto pdftoppm = kelvra::process::find_program("pdftoppm");
    ASSERT_TRUE(pdftoppm);
    fs::create_symlink(*pdftoppm, bin / "pdftoppm");
    ::setenv("PATH", bin.c_str(), 1);

    auto in = InputRuntime::start(SourceKind::Presentation{deck}, 320, 180);
    auto showing = [&](std::size_t item) {
        return rig::wait_until([&] { return in->item.load() == item && near(centre(*in), pages[item], 8); }, 30000ms);
    };
    ASSERT_TRUE(showing(0)) << in->error_text().value_or("no error");
    EXPECT_EQ(in->item_count.load(), 3u);
    EXPECT_EQ(in->newest_frame()->width, 320u);
    EXPECT_EQ(in->newest_frame()->height, 180u);

    // Each case ends somewhere else than where it began, and only a list that clamped gets there.
    struct Steps {
        std::vector<std::int32_t> steps;
        std::size_t lands_on;
    };
    const std::vector<Steps> cases = {
        {{-1, 1}, 1},   // from 0: held at the first page, then one on
        {{5, -2}, 0},   // from 1: held at the last page, then two back
        {{2}, 2},       // from 0
        {{1, -1}, 1},   // from 2: held at the last page, then one back
        {{-20, 2}, 2},  // from 1: held at the first page, then two on
    };
    for (const auto& c : cases) {
        for (auto s : c.steps) in->step(s);
        ASSERT_TRUE(showing(c.lands_on)) << "steps " << c.steps.front() << ", " << c.steps.back();
    }
    EXPECT_FALSE(in->error_text());
    in->shutdown();
}

class WebPageInput : public rig::InputTest {
protected:
    void SetUp() override {
        rig::InputTest::SetUp();
        dir_ = kelvra::testing::test_home() / "fake";
        fs::create_directories(dir_);
        ::setenv("KELVRA_BROWSER", KELVRA_FAKE_BROWSER, 1);
        ::setenv("KELVRA_FAKE_DIR", dir_.c_str(), 1);
        ::unsetenv("KELVRA_BROWSER_ARGS");
        ::setenv("KELVRA_FAKE_MODE", "frames", 1);
    }
    void TearDown() override {
        rig::InputTest::TearDown();
        for (pid_t pid : fakes()) EXPECT_TRUE(web_rig::live_group_members(pid).empty()) << "browser " << pid;
        EXPECT_TRUE(web_rig::profile_folders().empty());
    }
    std::vector<pid_t> fakes() const {
        std::vector<pid_t> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir_, ec)) {
            auto name = e.path().filename().string();
            if (name.starts_with("argv-")) out.push_back(static_cast<pid_t>(std::stol(name.substr(5))));
        }
        return out;
    }
    fs::path dir_;
};

TEST_F(WebPageInput, FramesReachTheInputUntilItIsStoppedOrDropped) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "shut down");
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        auto in = InputRuntime::start(SourceKind::Browser{"http://127.0.0.1:9/", false}, 64, 48);
        // The fake's last screenshot is a green JPEG, stretched over the whole input.
        ASSERT_TRUE(rig::wait_until([&] { return near(centre(*in), {0, 255, 0}, 8); }, 30000ms))
            << in->error_text().value_or("no error");
        EXPECT_EQ(in->newest_frame()->width, 64u);
        EXPECT_EQ(in->newest_frame()->height, 48u);
        ASSERT_EQ(fakes().size(), 1u);
        EXPECT_EQ(web_rig::profile_folders().size(), 1u);
        if (drop) {
            in.reset();
        } else {
            in->shutdown();
            ASSERT_TRUE(threads_ended());
            EXPECT_FALSE(in->error_text()) << *in->error_text();
        }
        ASSERT_TRUE(threads_ended());
        EXPECT_FALSE(web_rig::alive(fakes().at(0)));
    }
}

TEST_F(WebPageInput, FailuresLandInTheErrorSlot) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string prefix;
    };
    const fs::path empty_bin = rig::temp_dir("empty-bin");
    const std::vector<Case> cases = {
        {"browser closes", [] { ::setenv("KELVRA_FAKE_MODE", "close", 1); }, "browser closed: "},
        {"no browser",
         [&] {
             ::setenv("KELVRA_BROWSER", (empty_bin / "none").c_str(), 1);
             ::setenv("PATH", empty_bin.c_str(), 1);
         },
         "A Chromium-based browser is needed for web page inputs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        auto in = InputRuntime::start(SourceKind::Browser{"http://127.0.0.1:9/", true}, 64, 48);
        ASSERT_TRUE(rig::wait_until([&] { return in->error_text().has_value(); }, 30000ms));
        EXPECT_TRUE(in->error_text()->starts_with(c.prefix)) << *in->error_text();
        ASSERT_TRUE(threads_ended());
    }
}

}  // namespace

// Presentation pages: the PDF path with the real pdftoppm, LibreOffice real and stood in for by scripts.
#include <cairo-pdf.h>
#include <cairo.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/media/web/devtools.hpp"
#include "kelvra/media/web/slides.hpp"
#include "kelvra/testing/env.hpp"
#include "web_rig.hpp"

namespace fs = std::filesystem;
using namespace kelvra_media::input;
using namespace web_rig;

namespace {

const fs::path& home() { return kelvra::testing::test_home(); }

// A PDF of 4:3 pages (400 x 300 points), one solid colour each.
void make_pdf(const fs::path& path, const std::vector<std::array<double, 3>>& colours) {
    // The page size is in points. Its 4:3 shape matches the 320x240 and 200x150 boxes the tests
    // ask for, so a page fills its image with no border.
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 400, 300);
    cairo_t* cr = cairo_create(surface);
    for (const auto& c : colours) {
        cairo_set_source_rgb(cr, c[0], c[1], c[2]);
        cairo_paint(cr);
        // Showing the page ends it and starts the next one, so three colours give a three-page
        // PDF.
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Finishing the surface writes out the end of the PDF. The file is complete once this returns,
    // and the tests may then stamp or render it.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
}

// Three distinct colours in a known order, so a swapped or repeated page shows up as a wrong
// colour.
const std::vector<std::array<double, 3>> kRgb = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// An unreadable file yields no bytes, and a failed decode yields a default Frame instead of an
// error.
Frame load(const fs::path& png) {
    std::ifstream in(png, std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto f = decode_screenshot(bytes);
    return f ? *f : Frame{};
}

// A folder holding only links to the named programs, to stand for PATH.
fs::path bin_with(const std::string& name, const std::vector<std::string>& programs) {
    // Tests call this before set_path narrows PATH. A program that is not found gets no link, and
    // an empty list makes a folder in which nothing can be found.
    fs::path dir = home() / name;
    fs::create_directories(dir);
    for (const auto& p : programs) {
        auto found = kelvra::process::find_program(p);
        // This overload throws when the link already exists, so a folder name can be filled with
        // the same program once per home.
        if (found) fs::create_symlink(*found, dir / p);
    }
    return dir;
}

// Replaces PATH as a whole. Scripts run afterwards therefore call /bin/cp and /bin/sleep by
// absolute path.
void set_path(const fs::path& dir) { ::setenv("PATH", dir.c_str(), 1); }

fs::path script(const std::string& name, const std::string& body) {
    fs::path p = home() / "scripts" / name;
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the script is fully written
    // before it is made executable and run.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p;
}

// Sets access and modification time alike, in whole seconds. A failed ASSERT here leaves this
// helper but does not end the calling test.
void set_mtime(const fs::path& file, time_t secs) {
    utimbuf t{secs, secs};
    ASSERT_EQ(::utime(file.c_str(), &t), 0);
}

fs::path slides_root() { return *kelvra::platform::cache_dir() / "slides"; }

// With the error code overload a missing cache root reads as an empty list instead of throwing.
// Sorting is needed because directory order is unspecified.
std::vector<std::string> root_entries() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(slides_root(), ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ListPngs, LowerCasePngInPlainNameOrder) {
    fs::path dir = home() / "pages";
    fs::create_directories(dir / "sub.png.d");
    // Three names qualify. A.PNG and c.Png have the wrong case, b.png.txt ends in another
    // extension, png has no dot, and sub.png.d is a folder with a different ending.
    for (const char* name : {"slide-10.png", "slide-2.png", "slide-1.png", "A.PNG", "c.Png", "b.png.txt", "png"}) {
        std::ofstream(dir / name) << "x";
    }
    // Order is by character, not by number: '.' sorts before '0', so slide-1 precedes slide-10,
    // and '1' sorts before '2', so slide-10 precedes slide-2.
    std::vector<fs::path> want = {dir / "slide-1.png", dir / "slide-10.png", dir / "slide-2.png"};
    EXPECT_EQ(list_pngs(dir), want);
    // A missing folder and a path that is a plain file both give an empty list, not an exception.
    EXPECT_TRUE(list_pngs(home() / "missing").empty());
    EXPECT_TRUE(list_pngs(dir / "slide-1.png").empty());
}

TEST(Tool, FirstNameFoundOnPathOrAsAbsolutePath) {
    fs::path a = home() / "a";
    fs::path b = home() / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    std::ofstream(b / "second") << "";
    std::ofstream(a / "third") << "";
    ::setenv("PATH", (a.string() + "::" + b.string()).c_str(), 1);
    // The order of names outranks the order of PATH: "second" wins although "third" lies in the
    // earlier folder. The empty entry between the two colons must not stop the search before it
    // reaches b.
    EXPECT_EQ(tool({"first", "second", "third"}), "second");
    EXPECT_EQ(tool({"third", "second"}), "third");
    // An absolute name that does not exist is passed over like a bare one, and the result is the
    // name as it was given.
    EXPECT_EQ(tool({(home() / "nope").string(), (b / "second").string()}), (b / "second").string());
    EXPECT_EQ(tool({"second.exe", "nope"}), std::nullopt);
    ::unsetenv("PATH");
    // Without PATH a bare name finds nothing, while an absolute path still works.
    EXPECT_EQ(tool({"second"}), std::nullopt);
    EXPECT_EQ(tool({(a / "third").string()}), (a / "third").string());
}

TEST(RenderSlides, PdfRendersWithoutLibreOfficeAndComesFromTheCacheAfterwards) {
    // The upper-case extension checks that PDF is recognised whatever its case; otherwise this
    // deck would need LibreOffice, which PATH does not offer here.
    fs::path deck = home() / "talks" / "deck.PDF";
    fs::create_directories(deck.parent_path());
    make_pdf(deck, kRgb);
    set_mtime(deck, 1'700'000'000);
    const SlideTools no_office{{"soffice", "libreoffice"}, {"pdftoppm"}};
    auto with_pdftoppm = bin_with("bin-poppler", {"pdftoppm"});
    auto empty = bin_with("bin-empty", {});

    set_path(with_pdftoppm);
    auto pages = render_slides(deck, 320, 240, nullptr, no_office);
    ASSERT_TRUE(pages) << pages.error().text();
    ASSERT_EQ(pages->size(), 3u);
    const std::vector<Rgba> colours = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    for (size_t i = 0; i < 3; ++i) {
        auto f = load((*pages)[i]);
        EXPECT_EQ(f.width, 320u);
        EXPECT_EQ(f.height, 240u);
        // Samples the centre of each page, with a tolerance of 2 per channel. The index is printed
        // to show which page differs.
        EXPECT_TRUE(near(pixel(f, 160, 120), colours[i], 2)) << i;
    }
    fs::path folder = (*pages)[0].parent_path();
    EXPECT_EQ(folder, *slide_cache_folder(deck, 320, 240));
    // The folder name joins the file's stem, its modification time in seconds, the requested size
    // and eight hex digits. The first three parts are deck, 1700000000 and 320x240 here.
    EXPECT_TRUE(std::regex_match(folder.filename().string(), std::regex("deck-1700000000-320x240-[0-9a-f]{8}")))
        << folder;
    EXPECT_EQ(folder.parent_path(), slides_root());
    // The mask drops the file type, leaving the permission bits: read, write and search for the
    // owner, nothing for others.
    EXPECT_EQ(fs::status(slides_root()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Only the finished rendering is left: no work folder beside it.
    EXPECT_EQ(root_entries(), std::vector<std::string>{folder.filename().string()});

    // Unchanged file and size: neither program is needed.
    set_path(empty);
    // PATH now holds no programs, so success here can come only from the stored pages.
    auto again = render_slides(deck, 320, 240, nullptr, no_office);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_EQ(*again, *pages);

    // A new modification time is a new version: it renders again, into a folder of its own.
    set_mtime(deck, 1'700'000'100);
    // The error is the proof of a cache miss: with the new time the old pages no longer match, and
    // rendering again needs the program that PATH lacks.
    auto stale = render_slides(deck, 320, 240, nullptr, no_office);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().text(), "pdftoppm (Poppler) is needed to show slides");
    set_path(with_pdftoppm);
    auto touched = render_slides(deck, 320, 240, nullptr, no_office);
    ASSERT_TRUE(touched) << touched.error().text();
    ASSERT_EQ(touched->size(), 3u);
    EXPECT_NE((*touched)[0].parent_path(), folder);
    // Rendering the new version leaves the older version's folder in place.
    EXPECT_TRUE(fs::exists(folder));
}

TEST(RenderSlides, OnlyAFinishedRenderingOfTheSameFileCounts) {
    fs::path deck = home() / "deck.pdf";
    make_pdf(deck, kRgb);
    auto with_pdftoppm = bin_with("bin-poppler", {"pdftoppm"});
    auto empty = bin_with("bin-empty", {});
    const SlideTools no_office{{}, {"pdftoppm"}};

    // Pages with an upper-case extension are no rendering.
    auto folder = slide_cache_folder(deck, 200, 150);
    ASSERT_TRUE(folder);
    // Creates the folder under the exact name the cache would use, so the lookup finds it and has
    // to judge it by its contents.
    fs::create_directories(*folder);
    std::ofstream(*folder / "slide-1.PNG") << "not a page";
    set_path(empty);
    auto missing = render_slides(deck, 200, 150, nullptr, no_office);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().text(), "pdftoppm (Poppler) is needed to show slides");
    set_path(with_pdftoppm);
    // The leftover folder must not block a real rendering: the finished pages end up under that
    // same name.
    auto pages = render_slides(deck, 200, 150, nullptr, no_office);
    ASSERT_TRUE(pages) << pages.error().text();
    ASSERT_EQ(pages->size(), 3u);
    EXPECT_EQ((*pages)[0].parent_path(), *folder);

    // Equal name and time in another folder: its own pages, not the first deck's.
    fs::path other = home() / "other" / "deck.pdf";
    fs::create_directories(other.parent_path());
    make_pdf(other, {{1, 1, 0}});
    struct stat st {};
    ::stat(deck.c_str(), &st);
    // Copies the first deck's time, so stem, time and size all agree and the two decks differ in
    // their folder and content. Only the last part of the cache name can keep them apart.
    set_mtime(other, st.st_mtime);
    auto others = render_slides(other, 200, 150, nullptr, no_office);
    ASSERT_TRUE(others) << others.error().text();
    ASSERT_EQ(others->size(), 1u);
    EXPECT_NE((*others)[0].parent_path(), *folder);
    EXPECT_TRUE(near(pixel(load((*others)[0]), 100, 75), {255, 255, 0, 255}, 2));
}

TEST(RenderSlides, MissingOrFailingProgramsGiveTheirMessages) {
    fs::path deck = home() / "deck.pdf";
    make_pdf(deck, kRgb);
    fs::path notes = home() / "notes.txt";
    std::ofstream(notes) << "hello";
    auto with_pdftoppm = bin_with("bin-poppler", {"pdftoppm"});
    auto empty = bin_with("bin-empty", {});
    const std::string office_fail = script("office-fail", "exit 1").string();
    const std::string office_silent = script("office-silent", "exit 0").string();
    const std::string pdftoppm_fail = script("pdftoppm-fail", "exit 1").string();
    const std::string pdftoppm_silent = script("pdftoppm-silent", "exit 0").string();

    // One failing call: the input file, the programs to try, the folder used as PATH, and the
    // exact message expected.
    struct Case {
        fs::path file;
        SlideTools tools;
        fs::path path;
        std::string error;
    };
    const std::vector<Case> cases = {
        {notes, {{"soffice", "libreoffice"}, {"pdftoppm"}}, with_pdftoppm,
         "LibreOffice is needed to open presentations (or export the file as PDF)"},
        // LibreOffice is installed, pdftoppm is not: found out before any conversion.
        {notes, default_slide_tools(), empty, "pdftoppm (Poppler) is needed to show slides"},
        {deck, default_slide_tools(), empty, "pdftoppm (Poppler) is needed to show slides"},
        {notes, {{office_fail}, {"pdftoppm"}}, with_pdftoppm, "LibreOffice could not convert the presentation"},
        // A success without a PDF is no success.
        {notes, {{office_silent}, {"pdftoppm"}}, with_pdftoppm, "LibreOffice could not convert the presentation"},
        {deck, {{}, {pdftoppm_fail}}, with_pdftoppm, "the slides could not be rendered"},
        {deck, {{}, {pdftoppm_silent}}, with_pdftoppm, "the presentation has no pages"},
    };
    for (const auto& c : cases) {
        // All cases share the same assertions, so the trace names the one that failed.
        SCOPED_TRACE(c.error + " / " + c.file.string());
        set_path(c.path);
        auto r = render_slides(c.file, 320, 240, nullptr, c.tools);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
        // Nothing half-made stays in the cache, and no office profile is left.
        EXPECT_TRUE(root_entries().empty()) << fmt::format("{}", fmt::join(root_entries(), " "));
        for (const auto& e : fs::directory_iterator(*kelvra::platform::user_temp_dir())) {
            EXPECT_FALSE(e.path().filename().string().starts_with("kelvra-office-")) << e.path();
        }
    }
}

TEST(RenderSlides, ConverterGetsAbsolutePathsAndAPrivateProfile) {
    // Stands in for LibreOffice: records its arguments and writes the deck's PDF where it is asked to.
    fs::path pdf = home() / "source.pdf";
    make_pdf(pdf, kRgb);
    fs::path args = home() / "office-args";
    // Writes one argument per line. The shell counts from 1, so $6, the output folder, is argv[5]
    // in the checks below.
    auto office = script("office", "for a in \"$@\"; do echo \"$a\" >> '" + args.string() +
                                       "'; done\n"
                                       "/bin/cp '" + pdf.string() + "' \"$6/-slides.pdf\"");
    // The leading dash would make a bare name look like an option to the converter, which is why
    // an absolute path has to reach it.
    fs::path file = home() / "-slides.odp";
    std::ofstream(file) << "not really a presentation";
    set_path(bin_with("bin-poppler", {"pdftoppm"}));
    // The relative name passed below resolves against this folder.
    fs::current_path(home());

    auto pages = render_slides("-slides.odp", 320, 240, nullptr, {{office.string()}, {"pdftoppm"}});
    ASSERT_TRUE(pages) << pages.error().text();
    EXPECT_EQ(pages->size(), 3u);
    auto argv = read_lines(args);
    ASSERT_EQ(argv.size(), 7u);
    EXPECT_EQ(argv[0], "--headless");
    EXPECT_TRUE(argv[1].starts_with("-env:UserInstallation=file://" + kelvra::platform::user_temp_dir()->string() +
                                    "/kelvra-office-"))
        << argv[1];
    EXPECT_EQ(argv[2], "--convert-to");
    EXPECT_EQ(argv[3], "pdf");
    EXPECT_EQ(argv[4], "--outdir");
    // The work folder sits directly in the cache root, beside the finished renderings.
    EXPECT_EQ(fs::path(argv[4 + 1]).parent_path(), slides_root());
    EXPECT_EQ(argv[6], file.string());
    // The PDF stays with its pages; the work folder took the cache name; the profile is gone.
    fs::path folder = (*pages)[0].parent_path();
    EXPECT_TRUE(fs::exists(folder / "-slides.pdf"));
    EXPECT_FALSE(fs::exists(argv[5]));
    EXPECT_FALSE(fs::exists(argv[1].substr(std::string("-env:UserInstallation=file://").size())));
}

TEST(RenderSlides, StopEndsAConversionAndLeavesNothing) {
    fs::path pid_file = home() / "office-pid";
    // exec replaces the shell with sleep under the same process id, so the recorded id is that of
    // the process that must end.
    auto office = script("office-slow", "echo $$ > '" + pid_file.string() + "'\nexec /bin/sleep 30");
    fs::path file = home() / "deck.odp";
    std::ofstream(file) << "x";
    set_path(bin_with("bin-poppler", {"pdftoppm"}));
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        // The shell creates the file before echo fills it, so existence alone would let the test
        // read an empty id.
        wait_until([&] { return fs::exists(pid_file) && fs::file_size(pid_file) > 0; });
        stop = true;
    });
    auto pages = render_slides(file, 320, 240, &stop, {{office.string()}, {"pdftoppm"}});
    // Joined before the first ASSERT: a failed one returns from the test, and destroying a
    // joinable thread ends the whole program.
    stopper.join();
    // A stopped rendering counts as success with no pages, not as an error.
    ASSERT_TRUE(pages) << pages.error().text();
    EXPECT_TRUE(pages->empty());
    EXPECT_FALSE(alive(std::stoi(read_lines(pid_file).at(0))));
    EXPECT_TRUE(root_entries().empty());
}

TEST(RenderSlides, TextFileConvertsThroughLibreOffice) {
    fs::path notes = home() / "notes.txt";
    std::ofstream(notes) << "Hello slides\n";
    auto pages = render_slides(notes, 320, 240);
    ASSERT_TRUE(pages) << pages.error().text();
    ASSERT_EQ(pages->size(), 1u);
    auto page = load((*pages)[0]);
    EXPECT_EQ(page.width, 320u);
    // A portrait paper page, mostly white with dark text near its top.
    EXPECT_GT(page.height, page.width);
    EXPECT_TRUE(near(pixel(page, 160, page.height / 2), {255, 255, 255, 255}, 0));
    int dark = 0;
    // Looks for text in the top third only. Red alone is enough to tell dark text from white
    // paper.
    for (std::uint32_t y = 0; y < page.height / 3; ++y) {
        for (std::uint32_t x = 0; x < page.width; ++x) {
            if (pixel(page, x, y).r < 128) ++dark;
        }
    }
    EXPECT_GT(dark, 0);
    EXPECT_TRUE(fs::exists((*pages)[0].parent_path() / "notes.pdf"));
}

}  // namespace

// The font list: one entry per family name, sorted without regard to case, exact duplicates dropped.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kelvra/media/text/engine.hpp"
#include "kelvra/testing/env.hpp"

namespace {

namespace fs = std::filesystem;

// The rules rename copied fonts at scan time, so the family names don't depend on the names stored
// in the fonts.
TEST(FontFamilies, SortedWithoutEqualNeighbours) {
    // Five faces, scanned in file-name order, renamed as they are scanned.
    const fs::path dir = kelvra::testing::test_home() / "fonts";
    fs::create_directories(dir);
    const fs::path dejavu = "/usr/share/fonts/truetype/dejavu";
    struct Face {
        const char* file;
        const char* source;
        const char* family;
    };
    const Face faces[] = {
        {"a.ttf", "DejaVuSans.ttf", "Zeta"},   {"b.ttf", "DejaVuSans.ttf", "Sample"},
        {"c.ttf", "DejaVuSans-Bold.ttf", "Sample"}, {"d.ttf", "DejaVuSerif.ttf", "sample"},
        {"e.ttf", "DejaVuSerif.ttf", "Alpha"},
    };
    std::string rules;
    for (const Face& f : faces) {
        // Without overwrite options copy_file throws if the target exists or the source is
        // missing, so the test needs an empty fonts directory and the DejaVu files installed.
        fs::copy_file(dejavu / f.source, dir / f.file);
        // The test element compares the full path, so each rule renames just its own copy.
        rules += "<match target=\"scan\"><test name=\"file\"><string>" + (dir / f.file).string() +
                 "</string></test><edit name=\"family\" mode=\"assign_replace\"><string>" + f.family +
                 "</string></edit></match>\n";
    }
    const fs::path conf = kelvra::testing::test_home() / "fonts.conf";
    // The temporary stream closes at the end of this statement, so the config is complete on disk
    // before font_families() runs.
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" << dir.string() << "</dir>\n<cachedir>"
                        << (kelvra::testing::test_home() / "fc-cache").string() << "</cachedir>\n"
                        << rules << "</fontconfig>\n";
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);

    // Scanned as Zeta, Sample, Sample, sample, Alpha: the second Sample goes, while sample differs
    // in case and stays. Plain byte order would put sample after Zeta.
    const std::vector<std::string> expected{"Alpha", "Sample", "sample", "Zeta"};
    EXPECT_EQ(kelvra_media::text::font_families(), expected);
}

}  // namespace

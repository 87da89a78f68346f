/*
 * Checks how the platform layer turns environment variables into folders and a language tag, and
 * how it makes and removes private temporary folders. The folder and language tests walk tables of
 * settings, where an absent result is an empty optional and not an error. Folder lookups read the
 * process environment, so each test sets the variables it depends on before it asks. The language
 * lookup takes its values as arguments and needs no such setup.
 */
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/platform.hpp"
#include "kelvra/testing/env.hpp"

namespace fs = std::filesystem;
using namespace kelvra::platform;

namespace {

using kelvra::testing::EnvGuard;

TEST(Platform, Folders) {
    struct Case {
        const char* home;
        const char* config;
        const char* cache;
        std::optional<std::string> roaming, cache_dir, documents;
    };
    // A relative XDG value is passed over: "relative" with home "/h" gives "/h/.config". Without a
    // home, "/c" still serves as the roaming folder, but the cache and documents folders have
    // nothing to start from.
    const Case cases[] = {
        {"/h", "/c", "/k", "/c", "/k/kelvra", "/h/Documents"},
        {"/h", nullptr, nullptr, "/h/.config", "/h/.cache/kelvra", "/h/Documents"},
        {"/h", "relative", nullptr, "/h/.config", "/h/.cache/kelvra", "/h/Documents"},
        {nullptr, "/c", nullptr, "/c", std::nullopt, std::nullopt},
        {nullptr, nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EnvGuard env;
        env.set("HOME", c.home);
        env.set("XDG_CONFIG_HOME", c.config);
        env.set("XDG_CACHE_HOME", c.cache);
        // The expected documents folder comes from HOME alone, so a value inherited from the
        // machine must not take part.
        env.set("XDG_DOCUMENTS_DIR", nullptr);
        auto str = [](const std::optional<fs::path>& p) {
            return p ? std::optional<std::string>(p->string()) : std::nullopt;
        };
        EXPECT_EQ(str(roaming_dir()), c.roaming) << (c.home ? c.home : "-");
        EXPECT_EQ(str(cache_dir()), c.cache_dir);
        EXPECT_EQ(str(documents_dir()), c.documents);
        // The result is dereferenced, so it is asked for only in rows that expect a base folder.
        if (c.roaming) {
            EXPECT_EQ(config_dir()->string(), *c.roaming + "/kelvra");
        }
    }
}

TEST(Platform, UserDirsFileNamesVideosFolder) {
    EnvGuard env;
    auto home = kelvra::testing::test_home();
    env.set("XDG_VIDEOS_DIR", nullptr);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // lookup reads it.
    std::ofstream(home / ".config/user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
    EXPECT_EQ(videos_dir()->string(), (home / "Filme").string());
    // The file still names another folder here, which shows that the variable wins over it.
    env.set("XDG_VIDEOS_DIR", "/media/clips");
    EXPECT_EQ(videos_dir()->string(), "/media/clips");
    fs::remove(home / ".config/user-dirs.dirs");
}

TEST(Platform, UiLanguageTags) {
    struct Case {
        const char *language, *lc_all, *lc_messages, *lang;
        std::optional<std::string> want;
    };
    // Empty values are skipped and the tag is cut at the encoding or modifier: "" then
    // "de_DE.UTF-8@euro" gives "de_DE". From a colon list the first entry is taken.
    const Case cases[] = {
        {nullptr, nullptr, nullptr, "pt_BR.UTF-8", "pt_BR"},
        {"fr_CA:fr:en", "de_DE.UTF-8", nullptr, "es_ES", "fr_CA"},
        {"", "de_DE.UTF-8@euro", nullptr, "es_ES", "de_DE"},
        {nullptr, nullptr, "sr_RS@latin", "es_ES", "sr_RS"},
        {nullptr, nullptr, nullptr, "C", std::nullopt},
        {nullptr, nullptr, nullptr, "POSIX", std::nullopt},
        {nullptr, nullptr, nullptr, "C.UTF-8", std::nullopt},
        {nullptr, nullptr, nullptr, nullptr, std::nullopt},
        {nullptr, "", "", "", std::nullopt},
        {"zh-Hant-HK", nullptr, nullptr, nullptr, "zh-Hant-HK"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui_language_from(c.language, c.lc_all, c.lc_messages, c.lang), c.want)
            << (c.lang ? c.lang : "-");
    }
}

TEST(Platform, TempFoldersArePrivate) {
    auto base = user_temp_dir();
    ASSERT_TRUE(base) << base.error().text();
    struct stat st{};
    ASSERT_EQ(::stat(base->c_str(), &st), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    auto a = make_temp_dir("kelvra-browser-");
    auto b = make_temp_dir("kelvra-browser-");
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->parent_path(), *base);

    // Removal unlinks a link inside the tree and leaves its target alone.
    fs::path outside = kelvra::testing::test_home() / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "x";
    fs::create_directory_symlink(outside, *a / "link");
    remove_tree(*a);
    EXPECT_FALSE(fs::exists(*a));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    remove_tree(*b);
}

TEST(Platform, AbsoluteArgument) {
    // A name with a leading dash could be taken for an option by a program that receives it; an
    // absolute path starts with a slash.
    auto p = absolute_arg("-rf.pdf");
    EXPECT_TRUE(p.is_absolute());
    EXPECT_EQ(p.filename(), "-rf.pdf");
    EXPECT_NE(p.string().front(), '-');
}

}  // namespace

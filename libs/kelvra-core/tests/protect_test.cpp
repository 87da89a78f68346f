// Secrets at rest: round trips, the key file and its modes, values that cannot be opened, and the
// secret kept out of the settings file and the log.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "kelvra/core/files.hpp"
#include "kelvra/core/log.hpp"
#include "kelvra/core/platform.hpp"
#include "kelvra/core/protect.hpp"
#include "kelvra/core/settings_writer.hpp"
#include "kelvra/testing/env.hpp"
#include "kelvra/testing/files.hpp"

namespace fs = std::filesystem;
namespace protect = kelvra::protect;

namespace {

unsigned mode_of(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Each test starts without a key, as on a new machine.
class Protect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(protect::key_path());
        key_ = *protect::key_path();
        fs::remove_all(key_.parent_path());
    }
    fs::path key_;
};

TEST_F(Protect, RoundTrips) {
    const std::string cases[] = {
        "",
        "k",
        "live_123456789_AbCdEfGhIjKlMnOpQrStUvWxYz",
        std::string(5000, 'x') + "end",
        "pässwörd 🔑 密码 مفتاح",
        std::string("with\0nul and \"quotes\"\n", 22),
    };
    for (const auto& secret : cases) {
        auto sealed = protect::seal(secret);
        ASSERT_TRUE(sealed) << sealed.error().text();
        if (secret.empty()) {
            EXPECT_EQ(*sealed, "");
        } else {
            EXPECT_TRUE(protect::is_protected(*sealed));
            if (secret.size() >= 8) {
                EXPECT_EQ(sealed->find(secret), std::string::npos);
            }
            // Only characters that need no escaping in JSON or anywhere else.
            EXPECT_EQ(sealed->find_first_not_of(
                          "kvenc1:ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
                      std::string::npos);
            EXPECT_EQ(protect::unseal(*sealed).value_or("?"), secret);
        }
        EXPECT_EQ(protect::reveal(*sealed, "stream key"), secret);
    }
    // The same secret never gives the same text twice.
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) seen.insert(protect::seal("same").value());
    EXPECT_EQ(seen.size(), 20u);
    // A value in plain form, as typed into the file by hand, is taken as it stands.
    EXPECT_EQ(protect::reveal("typed by hand", "remote password"), "typed by hand");
}

TEST_F(Protect, KeyFileIsMadeOnFirstUseForThisUserOnly) {
    // Nothing to hide, nothing made.
    ASSERT_TRUE(protect::seal(""));
    EXPECT_FALSE(fs::exists(key_));
    EXPECT_FALSE(protect::unseal(std::string(protect::kPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"));
    EXPECT_FALSE(fs::exists(key_)) << "reading never makes a key";

    // The folder exists already, open to everyone, as another program may have made it.
    fs::create_directories(key_.parent_path());
    ::chmod(key_.parent_path().c_str(), 0755);
    auto sealed = protect::seal("abc");
    ASSERT_TRUE(sealed) << sealed.error().text();
    EXPECT_EQ(mode_of(key_), 0600u);
    EXPECT_EQ(mode_of(key_.parent_path()), 0700u);
    EXPECT_EQ(fs::file_size(key_), 32u);
    const auto key_bytes = kelvra::files::read_all(key_).value();
    // Later uses take the same key.
    ASSERT_TRUE(protect::seal("def"));
    EXPECT_EQ(kelvra::files::read_all(key_).value(), key_bytes);
    EXPECT_EQ(protect::unseal(*sealed).value_or("?"), "abc");
    // Only the key is left in the folder: no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(key_.parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(Protect, KeyFileOpenToOthersIsRefused) {
    auto sealed = protect::seal("abc");
    ASSERT_TRUE(sealed);
    for (unsigned mode : {0644u, 0640u, 0606u}) {
        ::chmod(key_.c_str(), mode);
        auto again = protect::seal("abc");
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().text(),
                  fmt::format("cannot protect a secret: the key file {} is open to other users (mode {:04o}); only "
                              "its owner may read it (mode 0600)",
                              key_.string(), mode));
        EXPECT_FALSE(protect::unseal(*sealed));
        EXPECT_EQ(mode_of(key_), mode) << "the key file is refused, never changed";
    }
    ::chmod(key_.c_str(), 0600);
    EXPECT_EQ(protect::unseal(*sealed).value_or("?"), "abc");
    // A key file that is not one.
    kelvra::files::write_atomic(key_, "short", {.mode = 0600});
    EXPECT_EQ(protect::seal("abc").error().text(),
              fmt::format("cannot protect a secret: the key file {} is damaged", key_.string()));
}

TEST_F(Protect, ValuesThatCannotBeOpenedReadAsEmptyWithOneWarning) {
    const std::string secret = "sup3r-s3cret-stream-key";
    const std::string sealed = protect::seal(secret).value();

    // A value made with another user's key.
    const auto mine = kelvra::files::read_all(key_).value();
    fs::remove(key_);
    const std::string foreign = protect::seal(secret).value();
    kelvra::files::write_atomic(key_, mine, {.mode = 0600});

    std::string flipped = sealed;
    flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
    struct Case {
        std::string setting;
        std::string stored;
    };
    const Case cases[] = {
        {"destinations[1].key", foreign},
        {"remote.password", sealed.substr(0, sealed.size() - 4)},
        {"secret", flipped},
        {"turn_pass", std::string(protect::kPrefix) + "!!not base64!!"},
        {"web_key", std::string(protect::kPrefix)},
    };
    kelvra::testing::LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(protect::reveal(c.stored, c.setting), "") << c.setting;
        const std::string text = log.text();
        EXPECT_EQ(kelvra::testing::count(text, "the stored " + c.setting + " cannot be read"), 1u) << text;
        if (c.stored.size() > protect::kPrefix.size()) {
            EXPECT_EQ(text.find(c.stored.substr(protect::kPrefix.size())), std::string::npos) << text;
        }
    }
    // A lost key: every stored secret reads as empty, as on a new machine.
    fs::remove(key_);
    EXPECT_EQ(protect::reveal(sealed, "stream key"), "");
    EXPECT_NE(log.text().find("the stored stream key cannot be read and is left empty: the key file " + key_.string() +
                              " is missing"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(log.text().find(secret), std::string::npos);
}

TEST_F(Protect, TheSecretStaysOutOfTheSettingsFileAndTheLog) {
    const std::string secret = "rtmp-key-9f8e7d6c";
    kelvra::testing::LogCapture log;
    const auto path = *kelvra::platform::config_dir() / "studio-settings.json";
    {
        kelvra::files::SettingsWriter writer(path, {.mode = 0600, .dir_mode = 0700});
        writer.save(fmt::format("{{\n  \"key\": \"{}\"\n}}", protect::seal(secret).value()));
        ASSERT_TRUE(writer.flush());
    }
    const std::string file = kelvra::files::read_all(path).value();
    EXPECT_EQ(file.find(secret), std::string::npos) << file;
    EXPECT_EQ(mode_of(path), 0600u);
    const auto start = file.find(protect::kPrefix);
    ASSERT_NE(start, std::string::npos);
    const std::string stored = file.substr(start, file.find('"', start) - start);
    EXPECT_EQ(protect::reveal(stored, "key"), secret);
    EXPECT_EQ(log.text().find(secret), std::string::npos) << log.text();
}

}  // namespace

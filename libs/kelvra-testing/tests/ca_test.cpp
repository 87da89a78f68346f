// The per-run test certificate authority, checked with OpenSSL's own verifier.
#include <sys/stat.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "kelvra/core/process.hpp"
#include "kelvra/testing/ca.hpp"

namespace {

using namespace std::chrono_literals;

// Gives 0 when the file cannot be examined, so a missing key fails the 0600 check instead of
// passing it.
unsigned mode_of(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Anything but a successful run counts as not verified, including a run that gave no result. The
// positive checks show that the tool itself works.
bool verifies(const kelvra::testing::TestCa& ca, const std::filesystem::path& leaf) {
    auto r = kelvra::process::run({"openssl", "verify", "-CAfile", ca.certificate.string(), leaf.string()}, 20s);
    return r && r->ok();
}

// Returns OpenSSL's printed text for the extension, or an empty string if the command failed.
std::string names_of(const std::filesystem::path& leaf) {
    auto r = kelvra::process::run({"openssl", "x509", "-in", leaf.string(), "-noout", "-ext", "subjectAltName"}, 20s,
                                  {.output = kelvra::process::Output::Capture});
    return r && r->ok() ? r->output : "";
}

TEST(TestCa, LeavesVerifyAgainstTheRootAndTheSelfSignedOneDoesNot) {
    auto ca = kelvra::testing::make_test_ca();
    ASSERT_TRUE(ca) << ca.error().text();
    EXPECT_TRUE(verifies(*ca, ca->localhost.certificate));
    EXPECT_TRUE(verifies(*ca, ca->other.certificate));
    EXPECT_FALSE(verifies(*ca, ca->self_signed.certificate));

    EXPECT_NE(names_of(ca->localhost.certificate).find("IP Address:127.0.0.1"), std::string::npos);
    EXPECT_NE(names_of(ca->localhost.certificate).find("DNS:localhost"), std::string::npos);
    // Empty output would pass this check too; the next one, which needs a name to be present,
    // rules that out.
    EXPECT_EQ(names_of(ca->other.certificate).find("localhost"), std::string::npos);
    EXPECT_NE(names_of(ca->other.certificate).find("DNS:other.kelvra.test"), std::string::npos);

    // Private keys may be read and written by their owner alone.
    for (const auto& key : {ca->key, ca->localhost.key, ca->other.key, ca->self_signed.key})
        EXPECT_EQ(mode_of(key), 0600u) << key;

    ca->use();
    EXPECT_EQ(std::getenv("KELVRA_TEST_CA"), ca->certificate.string());
}

// Two authorities in one process must not share files, or a leaf from one could verify against the
// other.
TEST(TestCa, EachAuthorityHasAFolderAndARootOfItsOwn) {
    auto a = kelvra::testing::make_test_ca();
    auto b = kelvra::testing::make_test_ca();
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->dir, b->dir);
    EXPECT_TRUE(a->certificate.string().starts_with(a->dir.string()));
    // A leaf of one root means nothing to the other.
    EXPECT_FALSE(verifies(*a, b->localhost.certificate));
}

}  // namespace

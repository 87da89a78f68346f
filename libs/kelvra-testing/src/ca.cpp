/*
 * Builds a throwaway certificate authority in a temporary folder by running the openssl command
 * line tool. make_test_ca writes one configuration file, creates the root, and then makes three
 * server certificates: two signed by the root, for the local host and for another name, and one
 * signed by its own key. The root must exist before the leaves it signs, and the first step that
 * fails ends the whole run with its error.
 */
#include "kelvra/testing/ca.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kelvra/core/files.hpp"
#include "kelvra/core/process.hpp"
#include "kelvra/core/try.hpp"
#include "kelvra/testing/files.hpp"

namespace kelvra::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The section names are looked up through -extensions, so they must match the names in
// make_test_ca. The CN here is only a placeholder, since each request passes its own -subj.
constexpr const char* kConfig = R"(# Written by the test rig for its own certificate authority.
[req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[localhost]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[other]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:other.kelvra.test
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[self]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1,DNS:localhost
subjectKeyIdentifier = hash
)";

// Takes the arguments from the subcommand on, so the list must not be empty. After the insert
// args[1] is that subcommand, which the error names together with the tool's output.
kelvra::Result<void> openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    auto r = KELVRA_TRY(kelvra::process::run(args, 30s, {.output = kelvra::process::Output::Capture}));
    if (!r.ok()) return kelvra::failf("openssl {} failed: {}", args[1], r.output);
    return {};
}

// A P-256 key in a file made 0600 before the key is written into it.
kelvra::Result<void> new_key(const fs::path& path) {
    // The mode applies only when the file is created here; an existing file would keep its
    // permissions.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return kelvra::failf("{}: cannot create", path.string());
    ::close(fd);
    return openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path.string()});
}

}  // namespace

// Replaces any earlier value for the whole process. Call it before starting threads that might
// read the environment.
void TestCa::use() const { ::setenv("KELVRA_TEST_CA", certificate.c_str(), 1); }

kelvra::Result<TestCa> make_test_ca() {
    TestCa ca;
    ca.dir = temp_dir("test-ca");
    const fs::path config = ca.dir / "openssl.cnf";
    KELVRA_TRY(kelvra::files::write_atomic(config, kConfig));
    ca.certificate = ca.dir / "root.pem";
    ca.key = ca.dir / "root.key";
    KELVRA_TRY(new_key(ca.key));
    KELVRA_TRY(openssl({"req", "-config", config.string(), "-x509", "-new", "-key", ca.key.string(), "-subj",
                        "/CN=Kelvra Test Root", "-days", "2", "-extensions", "root", "-out", ca.certificate.string()}));

    // `leaf` refers into `ca`, so filling it in the loop fills the result directly. `name` serves
    // as both the file stem and the extensions section.
    struct Want {
        TestCa::Leaf& leaf;
        const char* name;
        const char* subject;
        bool self_signed;
    };
    const Want wanted[] = {
        {ca.localhost, "localhost", "/CN=localhost", false},
        {ca.other, "other", "/CN=other.kelvra.test", false},
        {ca.self_signed, "self", "/CN=localhost", true},
    };
    for (const auto& w : wanted) {
        w.leaf.key = ca.dir / (std::string(w.name) + ".key");
        w.leaf.certificate = ca.dir / (std::string(w.name) + ".pem");
        KELVRA_TRY(new_key(w.leaf.key));
        // Signed with its own key, this one has the same subject and host names as the localhost
        // leaf but no chain to the root.
        if (w.self_signed) {
            KELVRA_TRY(openssl({"req", "-config", config.string(), "-x509", "-new", "-key", w.leaf.key.string(), "-subj",
                                w.subject, "-days", "2", "-extensions", w.name, "-out", w.leaf.certificate.string()}));
            continue;
        }
        const fs::path request = ca.dir / (std::string(w.name) + ".csr");
        KELVRA_TRY(openssl({"req", "-config", config.string(), "-new", "-key", w.leaf.key.string(), "-subj", w.subject,
                            "-out", request.string()}));
        // Signing a request this way does not take extensions from it, so they are given again
        // through -extfile. The serial file is created for the first leaf and reused for the
        // second, which gives them different serial numbers.
        KELVRA_TRY(openssl({"x509", "-req", "-in", request.string(), "-CA", ca.certificate.string(), "-CAkey",
                            ca.key.string(), "-CAcreateserial", "-days", "2", "-extfile", config.string(),
                            "-extensions", w.name, "-out", w.leaf.certificate.string()}));
    }
    return ca;
}

}  // namespace kelvra::testing

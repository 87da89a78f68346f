#pragma once
// A certificate authority made for one test run, in the run's own folder: tests serve TLS with its
// leaves and trust its root, never switching verification off.
#include <filesystem>

#include "kelvra/core/error.hpp"

namespace kelvra::testing {

struct TestCa {
    struct Leaf {
        std::filesystem::path certificate;  // PEM
        std::filesystem::path key;          // PEM, readable by the user alone
    };

    std::filesystem::path dir;
    std::filesystem::path certificate;  // the root, what KELVRA_TEST_CA names
    std::filesystem::path key;
    Leaf localhost;    // IP 127.0.0.1 and DNS localhost, signed by the root
    Leaf other;        // DNS other.kelvra.test only, signed by the root
    Leaf self_signed;  // IP 127.0.0.1 and DNS localhost, signed by itself

    // Points KELVRA_TEST_CA at the root for this process and the programs it starts.
    void use() const;
};

// Makes a fresh authority with its three leaves in a new folder under the test's HOME (OpenSSL's
// command line through an argument vector).
kelvra::Result<TestCa> make_test_ca();

}  // namespace kelvra::testing

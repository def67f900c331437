#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

// Helpers shared by the test executables.
namespace tandrel::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& contents);

// The variables of this test run, as "NAME=value", that a process a test starts with an
// environment of its own must still carry: the loopback-only guard and the diagnostics copy file.
std::vector<std::string> inheritedRunVariables();

// Base64url without padding, as JWTs carry their parts.
std::string base64url(const std::string& bytes);

// A JSON Web Token with these claims, its header and signature fixed: what a token file of a
// signed-in account holds, for code that reads the claims and never checks the signature.
std::string jwt(const std::string& claims);

// Whether process `pid` still runs; a zombie waiting for whoever adopted it counts as gone.
bool processRunning(int pid);

// A table row with a `name` prints as that name, so a failing row reads as a sentence. A test
// file brings it in with `using tandrel::test::PrintTo;` in the namespace of its rows.
template <typename Row>
    requires requires(const Row& row) { std::string_view(row.name); }
void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// Names each instance of a parameterised test after its row's `name`.
struct RowName {
    template <typename Row> std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return std::string(info.param.name);
    }
};

} // namespace tandrel::test

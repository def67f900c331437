#pragma once

#include <filesystem>
#include <string>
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

} // namespace tandrel::test

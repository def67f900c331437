#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// The suite-wide check that no diagnostic line carries credential material. Tests register
// every secret they hand to the code under test (tokens, keys, refresh tokens, whole credential
// file contents); each test process records them, together with every diagnostic line it wrote,
// under `recordFolder()`, and the suite's last test fails when any line contains any secret.
namespace tandrel::test {

// Shortest text accepted as a secret; shorter ones would match ordinary words in log lines.
inline constexpr std::size_t shortestCheckedSecret = 8;

// Registers `value` as a secret a test uses and returns it unchanged, for use in place:
// `const std::string token = test::secret("sk-ant-oat01-...")`. A secret shorter than
// `shortestCheckedSecret` bytes fails the current test.
std::string secret(std::string value);
// Registers every one of `values`; returns them unchanged.
std::vector<std::string> secrets(std::vector<std::string> values);

// Where this build's test processes record secrets and diagnostic lines.
std::filesystem::path recordFolder();

// One record per file line: `text` with backslash, line feed and carriage return escaped.
std::string escapeRecord(std::string_view text);
std::string unescapeRecord(std::string_view record);

// Appends one escaped record to `<recordFolder()>/<prefix>-<process id>.txt`; thread-safe.
void appendRecord(std::string_view prefix, std::string_view text);

} // namespace tandrel::test

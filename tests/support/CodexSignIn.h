#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// A Codex sign-in as `codex login` leaves it, for tests that pair it end to end.
namespace tandrel::test {

// The refresh token the written sign-in holds: it must never leave the machine.
inline constexpr const char* codexRefreshToken = "refresh-stays-here";

// An access token shaped like Codex's (a JWT whose "exp" lies ten days ahead), padded with
// `padding` characters so a test can ask for one pairing code or several; registered as a secret.
std::string codexAccessToken(std::size_t padding = 0);

// Writes `<home>/.codex/auth.json` signed in with `token`, and a `codex` into `bin` that does
// nothing (tests put `bin` on PATH, so the real one is never run).
void writeCodexSignIn(const std::filesystem::path& home, const std::filesystem::path& bin,
                      const std::string& token);

} // namespace tandrel::test

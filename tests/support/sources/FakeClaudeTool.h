#pragma once

#include <filesystem>
#include <string>

// A stand-in for the `claude` command-line tool, written by the tests as a shell script. It
// answers `auth status` from the real credential store it is pointed at, runs on and on as
// `claude session` (a Claude Code left open in a terminal) and, for `auth login`, does what
// FAKE_CLAUDE_LOGIN says:
//   new         stores the credential held in the file FAKE_CLAUDE_NEW_CREDENTIAL;
//   incomplete  the same (the test puts a credential without a refresh token there);
//   nothing     stores nothing and exits 1, like a sign-in closed in the browser;
//   hang        never finishes on its own;
//   code        prints a sign-in address (state FAKE_CLAUDE_STATE) and "Paste code here if
//               prompted > ", reads a line and stores the new credential only when it is
//               FAKE_CLAUDE_EXPECTED_CODE (else exits 1).
// FAKE_CLAUDE_STORE selects the store: "file" ($CLAUDE_CONFIG_DIR/.credentials.json, replaced
// atomically, 0600) or "secret-service" (item service "Claude Code-credentials", account
// $FAKE_CLAUDE_ACCOUNT, through secret-tool). When FAKE_CLAUDE_PAUSE_AT names a point
// ("login-start", "login-stored") the script creates the file FAKE_CLAUDE_MARKER there and waits to
// be killed, or FAKE_CLAUDE_RESUME_AFTER seconds and goes on. FAKE_CLAUDE_LAUNCHER makes it a
// launcher that runs a worker copy of itself without exec; FAKE_CLAUDE_PIDS names a file every
// copy appends its process id to.
namespace tandrel::test {

// Writes the script as `folder`/claude, executable, and returns its path.
std::filesystem::path writeFakeClaude(const std::filesystem::path& folder);

} // namespace tandrel::test

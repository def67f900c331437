#include "tests/support/CodexSignIn.h"

#include "kit/Timestamp.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"

namespace tandrel::test {

std::string codexAccessToken(std::size_t padding) {
    const auto expiry =
        static_cast<long long>(quotrix::secondsSince1970(quotrix::systemNow())) + 10 * 86400;
    return secret(jwt(R"({"exp":)" + std::to_string(expiry) + R"(,"pad":")" +
                      std::string(padding, 'p') + R"("})"));
}

void writeCodexSignIn(const std::filesystem::path& home, const std::filesystem::path& bin,
                      const std::string& token) {
    namespace fs = std::filesystem;
    fs::create_directories(home / ".codex");
    writeFile(home / ".codex" / "auth.json",
              R"({"OPENAI_API_KEY":null,"tokens":{"id_token":"i","access_token":")" + token +
                  R"(","refresh_token":")" + codexRefreshToken +
                  R"(","account_id":"a"},"last_refresh":"2026-12-01T00:00:00Z"})");
    fs::create_directories(bin);
    writeFile(bin / "codex", "#!/bin/sh\nexit 0\n");
    fs::permissions(bin / "codex", fs::perms::owner_all);
}

} // namespace tandrel::test

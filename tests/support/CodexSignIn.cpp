#include "tests/support/CodexSignIn.h"

#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"

#include <chrono>

namespace tandrel::test {

namespace {

std::string base64url(const std::string& bytes) {
    static const char* alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(n >> shift) & 63];
    }
    if (i < bytes.size()) {
        unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        if (i + 1 < bytes.size())
            out += alphabet[(n >> 6) & 63];
    }
    return out;
}

} // namespace

std::string codexAccessToken(std::size_t padding) {
    const auto expiry = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count() +
                        10 * 86400;
    return secret(base64url(R"({"alg":"RS256","typ":"JWT"})") + "." +
                  base64url(R"({"exp":)" + std::to_string(expiry) + R"(,"pad":")" +
                            std::string(padding, 'p') + R"("})") +
                  ".c2lnbmF0dXJl");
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

#pragma once

#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

#include <filesystem>

namespace tandrel::test {

// The key profile "loopback-meter" ("Loopback Meter") in `resources`/profiles: one credit quota of
// 100 USD whose remaining amount is the "left" member of the reply `server` gives to
// /v1/usage, asked for with the key as a bearer token.
inline void writeMeterProfile(const std::filesystem::path& resources,
                              const LoopbackHTTPServer& server) {
    std::filesystem::create_directories(resources / "profiles");
    writeFile(resources / "profiles/meter.json",
              R"({"id": "loopback-meter", "label": "Loopback Meter",
                  "request": {"url": ")" +
                  server.baseURL() + R"(/v1/usage",
                              "headers": {"Authorization": "Bearer {{credential}}"}},
                  "quotas": [{"id": "credit", "label": "Credit", "unit": "USD",
                              "remaining": "$.left", "limit": 100}]})");
}

} // namespace tandrel::test

#include "kit/ProfileExecutor.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <string>

using namespace quotrix;

namespace {

// A reply of the shape Anthropic's usage endpoint sends.
const std::string typicalClaudeReply = R"({
  "five_hour": {"utilization": 37.5, "resets_at": "2025-06-01T10:00:00.123456+00:00"},
  "seven_day": {"utilization": 12.0, "resets_at": "2025-06-05T08:00:00.000000+00:00"},
  "seven_day_oauth_apps": null,
  "seven_day_opus": {"utilization": 0.0, "resets_at": null},
  "extra_usage": {"is_enabled": false, "monthly_limit": null, "used_credits": null,
                  "utilization": null}
})";

const std::string typicalPayload =
    R"({"schema_version":2,"provider":{"id":"claude-code","label":"Claude Code"},)"
    R"("fetched_at":"2025-06-01T07:12:45Z","ok":true,"error":null,"quotas":[)"
    R"({"id":"five_hour","label":"5-hour limit","used":37.5,"limit":100,"unit":"",)"
    R"("resets_at":"2025-06-01T10:00:00Z"},)"
    R"({"id":"seven_day","label":"Weekly limit","used":12,"limit":100,"unit":"",)"
    R"("resets_at":"2025-06-05T08:00:00Z"}]})";

const Timestamp fetchTime = timestampFromSecondsSince1970(1748761965);

ProviderProfile claudeProfile() {
    unsetenv("TANDREL_ANTHROPIC_API_URL");
    return ProviderProfile::claudeCode();
}

// Parsing the reply text and evaluating the profile on it, as the usage client does.
void BM_ClaudeCodeProfileOnTypicalReply(benchmark::State& state) {
    const ProviderProfile profile = claudeProfile();
    for (auto _ : state) {
        const auto reply = JSONValue::parse(typicalClaudeReply);
        benchmark::DoNotOptimize(ProfileExecutor::payload(profile, *reply, fetchTime));
    }
}
BENCHMARK(BM_ClaudeCodeProfileOnTypicalReply);

// The evaluation alone, on an already parsed reply.
void BM_ClaudeCodeProfileEvaluationOnly(benchmark::State& state) {
    const ProviderProfile profile = claudeProfile();
    const JSONValue reply = *JSONValue::parse(typicalClaudeReply);
    for (auto _ : state)
        benchmark::DoNotOptimize(ProfileExecutor::payload(profile, reply, fetchTime));
}
BENCHMARK(BM_ClaudeCodeProfileEvaluationOnly);

void BM_DecodeQuotaPayload(benchmark::State& state) {
    for (auto _ : state) {
        const auto payload = QuotaPayload::decode(typicalPayload);
        benchmark::DoNotOptimize(payload.ok());
    }
}
BENCHMARK(BM_DecodeQuotaPayload);

} // namespace

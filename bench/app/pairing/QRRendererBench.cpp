#include "app/pairing/QRRenderer.h"
#include "kit/PairingPayload.h"

#include <benchmark/benchmark.h>
#include <cstddef>
#include <string>
#include <sys/resource.h>

namespace {

constexpr int appPixelSize = 1536;
constexpr quotrix::Seconds appLifetime{600};

// A payload whose JSON text is `bytes` long, padded through its ASCII secret.
quotrix::PairingPayload payloadOfTextBytes(std::size_t bytes) {
    quotrix::PairingPayload payload;
    payload.providerID = "codex";
    payload.secret = "k";
    payload.expiresAt = quotrix::timestampFromSecondsSince1970(1797400600);
    const auto base = quotrix::encodePairingPayload(payload);
    payload.secret = std::string(1 + bytes - base.value().size(), 'k');
    return payload;
}

// Builds whole sessions at the application's pixel size. Reported: CPU time per code (`per_code`:
// the iteration's CPU time divided by the code count) and the bitmap bytes one session holds.
void buildSession(benchmark::State& state) {
    const auto payload = payloadOfTextBytes(static_cast<std::size_t>(state.range(0)));
    std::size_t codes = 0;
    std::size_t bitmapBytes = 0;
    for (auto _ : state) {
        auto built = tandrel::QRRenderer::makePairingSession(payload, appPixelSize, appLifetime);
        if (!built.ok()) {
            state.SkipWithError("building the session failed");
            break;
        }
        codes = built.value().codes.size();
        bitmapBytes = 0;
        for (const auto& code : built.value().codes) {
            bitmapBytes += code.image.byteCount();
        }
        benchmark::DoNotOptimize(built);
    }
    state.counters["codes"] = static_cast<double>(codes);
    state.counters["bitmap_MB"] = static_cast<double>(bitmapBytes) / 1e6;
    // Peak resident memory of the whole benchmark process, one session alive at a time.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["max_rss_MB"] = static_cast<double>(usage.ru_maxrss) * 1024 / 1e6;
    state.counters["per_code"] = benchmark::Counter(static_cast<double>(codes),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}
// 300 bytes fit one code; 8300 bytes need 14 chunks of at most 600.
BENCHMARK(buildSession)
    ->ArgName("payload_bytes")
    ->Arg(300)
    ->Arg(8300)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// One full chunk as the session builder frames it: the largest content a code usually carries.
void renderFullChunk(benchmark::State& state) {
    const std::string text = "TQ1|0a93f1|1|14|" + std::string(600, 'k');
    for (auto _ : state) {
        auto rendered = tandrel::QRRenderer::renderQRCode(text, appPixelSize);
        if (!rendered.ok()) {
            state.SkipWithError("rendering failed");
            break;
        }
        benchmark::DoNotOptimize(rendered);
    }
}
BENCHMARK(renderFullChunk)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

#include "app/pairing/QRRenderer.h"

#include <benchmark/benchmark.h>
#include <string>
#include <variant>

namespace {

constexpr int appPixelSize = 1536;

// One full chunk as the session builder frames it: the largest content a code usually carries.
void renderFullChunk(benchmark::State& state) {
    const std::string text = "TQ1|0a93f1|1|14|" + std::string(600, 'k');
    for (auto _ : state) {
        auto rendered = tandrel::QRRenderer::renderQRCode(text, appPixelSize);
        if (!std::holds_alternative<tandrel::QRBitmap>(rendered)) {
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

#include "kit/HTTPTransport.h"
#include "tests/support/http/LoopbackHTTPServer.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;
using tandrel::test::LoopbackHTTPServer;
using tandrel::test::ScriptedReply;

// Time from stopping the caller's token to the return of a transfer that the server never
// answers (the goal is well under 100 ms).
void cancelToReturn(benchmark::State& state) {
    LoopbackHTTPServer server;
    server.setHandler([](const auto&) { return ScriptedReply::silent(); });
    quotrix::CurlHTTPSession session;
    std::size_t sent = 0;
    for (auto _ : state) {
        quotrix::HTTPRequest request;
        request.url = server.baseURL() + "/usage";
        request.timeoutSeconds = 60;
        std::stop_source cancel;
        Clock::time_point returned;
        std::thread sender([&] {
            benchmark::DoNotOptimize(session.send(request, cancel.get_token()));
            returned = Clock::now();
        });
        server.waitForRequests(++sent, std::chrono::seconds(10));
        const Clock::time_point cancelled = Clock::now();
        cancel.request_stop();
        sender.join();
        state.SetIterationTime(std::chrono::duration<double>(returned - cancelled).count());
    }
}
BENCHMARK(cancelToReturn)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// One complete GET with a small JSON reply over loopback.
void smallExchange(benchmark::State& state) {
    LoopbackHTTPServer server;
    server.setHandler([](const auto&) { return ScriptedReply::json(200, R"({"ok":true})"); });
    quotrix::CurlHTTPSession session;
    quotrix::HTTPRequest request;
    request.url = server.baseURL() + "/usage";
    request.timeoutSeconds = 15;
    for (auto _ : state)
        benchmark::DoNotOptimize(session.send(request, {}));
}
BENCHMARK(smallExchange)->Unit(benchmark::kMillisecond);

} // namespace

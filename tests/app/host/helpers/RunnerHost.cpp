// Runs one program through the system process runner, standing in for the app in the tests of
// what happens to a child when the app is killed. Usage: runner_host <program> [argument...]
// Prints "running" once the run has started, then the run's exit status when it ends.
#include "app/host/ProcessRunner.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    std::vector<std::string> arguments(argv + 2, argv + argc);
    std::puts("running");
    std::fflush(stdout);
    const tandrel::ProcessResult result =
        tandrel::SystemProcessRunner().run(argv[1], arguments, 60, {});
    std::printf("%d\n", result.exitCode);
    return 0;
}

#pragma once

// What Tandrel's process runner and tandrel-guardian say to each other, in one place for both
// programs: the guardian is started as `tandrel-guardian [--grace MILLISECONDS] EXECUTABLE
// [ARGUMENT...]` with the runner's control socket on `controlDescriptor`; it writes one line,
// "started <pid>" or "failed <errno>", and ends the tool's descendants when it reads "stop", when
// the socket closes, when the tool exits or on SIGTERM.
namespace tandrel::GuardianProtocol {

inline constexpr int controlDescriptor = 3;
inline constexpr const char* graceOption = "--grace";
inline constexpr long defaultGraceMilliseconds = 2000;
// The first line's two forms, each followed by a space, a decimal number and a line feed.
inline constexpr const char* startedWord = "started";
inline constexpr const char* failedWord = "failed";
// What the runner writes to end the run early; any byte of it, or the socket's end, will do.
inline constexpr char stopLine[] = "stop\n";
// The exit status of a guardian that could not start the tool.
inline constexpr int failedToStart = 127;

} // namespace tandrel::GuardianProtocol

#pragma once

#include "app/host/Files.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/types.h>
#include <vector>

// The pieces the process runner starts and ends children with: pipes, posix_spawn's actions and
// attributes, argument vectors, and waiting for a child or its group.
namespace tandrel::ProcessSpawn {

struct Pipe {
    Files::FileDescriptor readEnd;
    Files::FileDescriptor writeEnd;
};

// Both ends close on exec, so concurrent runs never leak a pipe into each other's children.
std::optional<Pipe> makePipe();

void setNonBlocking(int fd);

class Actions {
public:
    Actions() { posix_spawn_file_actions_init(&actions_); }
    ~Actions() { posix_spawn_file_actions_destroy(&actions_); }
    Actions(const Actions&) = delete;
    Actions& operator=(const Actions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

class Attributes {
public:
    // The child starts with no blocked signals and default dispositions, whatever this
    // process has set up for itself, in process group `group` (0: a new group it leads).
    explicit Attributes(pid_t group);
    ~Attributes() { posix_spawnattr_destroy(&attributes_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// `executable` then `arguments`, null-terminated; valid while both live.
std::vector<char*> argumentVector(const std::string& executable,
                                  const std::vector<std::string>& arguments);

// The exit status; the signal number for a child ended by a signal; -1 otherwise.
std::int32_t exitStatus(int waitStatus);

// Waits for `pid` to end and reaps it.
void reap(pid_t pid);

// poll's time-out from `now` until `wakeAt` in whole milliseconds, rounded up; -1 (no limit)
// without one.
int pollTimeoutMilliseconds(std::chrono::steady_clock::time_point now,
                            std::optional<std::chrono::steady_clock::time_point> wakeAt);

// True while the group has a member that is not a zombie; orphaned zombies wait for whoever
// adopted them and hold nothing of the run.
bool groupAlive(pid_t group);

} // namespace tandrel::ProcessSpawn

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// The processes of this user as /proc shows them, for finding what runs beside Tandrel (a
// Claude Code) and what a tool left behind. Every read is bounded; a process that ends or
// cannot be read while it is looked at is left out.
namespace tandrel::ProcessTable {

struct Entry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    // The command line, one element per argument.
    std::vector<std::string> arguments;
    // The environment it was started with, "NAME=value" each.
    std::vector<std::string> environment;

    // The value of `name` in `environment`; none when it is not set.
    std::optional<std::string> variable(std::string_view name) const;
};

// Every living process of this user but this one (zombies left out).
std::vector<Entry> ofThisUser();

} // namespace tandrel::ProcessTable

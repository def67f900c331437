#pragma once

#include <optional>
#include <stop_token>
#include <string>

namespace tandrel {

// Finds command-line tools the way the user's terminal would.
class CommandLocating {
public:
    virtual ~CommandLocating() = default;

    // Blocking; never fails. The full path of the first executable file named `name` in the
    // search list, or nothing.
    virtual std::optional<std::string> locate(const std::string& name, std::stop_token stop) = 0;
};

} // namespace tandrel

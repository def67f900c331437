#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tandrel::test {

// Environment variables as a test wants them while this lives (a value, or unset with
// std::nullopt); what was there before comes back on destruction.
class ScopedEnv {
public:
    using Setting = std::pair<std::string, std::optional<std::string>>;

    ScopedEnv(std::string name, std::optional<std::string> value);
    explicit ScopedEnv(std::initializer_list<Setting> settings);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::vector<Setting> previous_; // in the order set, restored in reverse
};

} // namespace tandrel::test

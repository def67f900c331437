#include "tests/support/ScopedEnv.h"

#include <cstdlib>

namespace tandrel::test {
namespace {

void apply(const ScopedEnv::Setting& setting) {
    if (setting.second)
        ::setenv(setting.first.c_str(), setting.second->c_str(), 1);
    else
        ::unsetenv(setting.first.c_str());
}

} // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value)
    : ScopedEnv({Setting{std::move(name), std::move(value)}}) {}

ScopedEnv::ScopedEnv(std::initializer_list<Setting> settings) {
    for (const Setting& setting : settings) {
        const char* old = std::getenv(setting.first.c_str());
        previous_.emplace_back(setting.first, old ? std::optional<std::string>(old) : std::nullopt);
        apply(setting);
    }
}

ScopedEnv::~ScopedEnv() {
    for (auto setting = previous_.rbegin(); setting != previous_.rend(); ++setting)
        apply(*setting);
}

} // namespace tandrel::test

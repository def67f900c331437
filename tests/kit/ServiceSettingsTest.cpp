#include "kit/ServiceSettings.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

TEST(ServiceSettings, DefaultsAndOverrides) {
    unsetenv("TANDREL_CHATGPT_URL");
    EXPECT_EQ(quotrix::ServiceSettings::chatGPTBase(), "https://chatgpt.com");
    setenv("TANDREL_CHATGPT_URL", "http://127.0.0.1:8080/", 1);
    EXPECT_EQ(quotrix::ServiceSettings::chatGPTBase(), "http://127.0.0.1:8080");
    unsetenv("TANDREL_CHATGPT_URL");

    unsetenv("TANDREL_ANTHROPIC_API_URL");
    EXPECT_EQ(quotrix::ServiceSettings::anthropicAPIBase(), "https://api.anthropic.com");
}

} // namespace

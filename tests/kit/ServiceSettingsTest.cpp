/*
 * Checks that the ChatGPT and Anthropic base addresses have public defaults when their variables
 * are unset, and that a set variable replaces the ChatGPT one.
 */
#include "kit/ServiceSettings.h"

#include "tests/support/ScopedEnv.h"

#include <gtest/gtest.h>

namespace {

TEST(ServiceSettings, DefaultsAndOverrides) {
    {
        const tandrel::test::ScopedEnv unset("TANDREL_CHATGPT_URL", std::nullopt);
        EXPECT_EQ(quotrix::ServiceSettings::chatGPTBase(), "https://chatgpt.com");
    }
    {
        // The trailing slash is dropped from the result.
        const tandrel::test::ScopedEnv set("TANDREL_CHATGPT_URL", "http://127.0.0.1:8080/");
        EXPECT_EQ(quotrix::ServiceSettings::chatGPTBase(), "http://127.0.0.1:8080");
    }
    const tandrel::test::ScopedEnv unset("TANDREL_ANTHROPIC_API_URL", std::nullopt);
    EXPECT_EQ(quotrix::ServiceSettings::anthropicAPIBase(), "https://api.anthropic.com");
}

} // namespace

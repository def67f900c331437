#pragma once

#include <array>
#include <string>

// Public addresses and identifiers of the outside services Tandrel talks to. The base
// addresses can be pointed elsewhere through the environment (tests, mirrors); the defaults
// are what users get.
namespace quotrix::ServiceSettings {

// Anthropic API host for Claude Code usage; TANDREL_ANTHROPIC_API_URL replaces it.
std::string anthropicAPIBase();
// ChatGPT web host for Codex usage; TANDREL_CHATGPT_URL replaces it.
std::string chatGPTBase();

// Claude Code's usage endpoint keeps answering 429 to any User-Agent that does not start with
// "claude-code/"; the version is the Claude Code release whose requests this one matches.
inline constexpr const char* claudeCodeVersion = "2.1.69";
std::string claudeCodeUserAgent();
// What every other usage request names itself, unless its profile sets a User-Agent.
std::string clientUserAgent();

inline constexpr const char* anthropicClientID = "9d1c250a-e61b-44d9-88ed-5944d1962f5e";
inline constexpr const char* anthropicAuthorizeURL = "https://claude.com/cai/oauth/authorize";
inline constexpr const char* anthropicTokenURL = "https://platform.claude.com/v1/oauth/token";
inline constexpr const char* anthropicRedirectURI =
    "https://platform.claude.com/oauth/code/callback";
// Hosts whose https addresses `claude auth login` may offer for signing in; any other address
// it prints is never shown.
inline constexpr std::array<const char*, 4> anthropicSignInHosts = {
    "claude.ai", "claude.com", "platform.claude.com", "console.anthropic.com"};

} // namespace quotrix::ServiceSettings

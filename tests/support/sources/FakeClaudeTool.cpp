/*
 * Holds a shell script as text and writes it out as an executable named `claude`. The script's
 * behaviour is chosen by environment variables read when it runs, so one written copy can serve
 * several scenarios. A run first logs its process id, then may hand over to a worker copy, and
 * only then looks at its arguments. Sign-in and status share the same store, so a status call
 * after a completed login sees the stored credential.
 */
#include "tests/support/sources/FakeClaudeTool.h"

#include "tests/support/TestSupport.h"

namespace tandrel::test {
namespace {

// The text starts right after the opening parenthesis because `#!` must be the file's first two
// bytes, and the SCRIPT delimiter is needed since the shell code itself contains `)"`.
// FAKE_CLAUDE_WORKER keeps the worker from launching another worker. The temporary file sits
// beside its target so that `mv` is a plain rename and readers never see half a credential. The
// `escape` login needs FAKE_CLAUDE_PIDS: if the log holds 2 lines (launcher and worker), it waits
// for a third, so the marker appears only once the detached process has logged its id.
constexpr const char* script = R"SCRIPT(#!/bin/sh
# Fake `claude` for Tandrel's tests.
store="${FAKE_CLAUDE_STORE:-file}"
file="${CLAUDE_CONFIG_DIR:-$HOME/.claude}/.credentials.json"

[ -n "${FAKE_CLAUDE_PIDS:-}" ] && echo $$ >> "$FAKE_CLAUDE_PIDS"
# A launcher that does not exec: the worker is its child and does the work.
if [ -n "${FAKE_CLAUDE_LAUNCHER:-}" ] && [ -z "${FAKE_CLAUDE_WORKER:-}" ]; then
    FAKE_CLAUDE_WORKER=1 "$0" "$@"
    exit $?
fi

pause_at() {
    if [ "${FAKE_CLAUDE_PAUSE_AT:-}" = "$1" ]; then
        : > "$FAKE_CLAUDE_MARKER"
        if [ -n "${FAKE_CLAUDE_RESUME_AFTER:-}" ]; then
            sleep "$FAKE_CLAUDE_RESUME_AFTER"
        else
            while :; do sleep 1; done
        fi
    fi
}

current() {
    if [ "$store" = "secret-service" ]; then
        secret-tool lookup service "Claude Code-credentials" account "$FAKE_CLAUDE_ACCOUNT" 2>/dev/null
    else
        cat "$file" 2>/dev/null
    fi
}

store_credential() {
    if [ "$store" = "secret-service" ]; then
        secret-tool store --label="Claude Code-credentials" service "Claude Code-credentials" \
            account "$FAKE_CLAUDE_ACCOUNT" < "$1"
    else
        tmp="$file.fake-login.$$"
        (umask 077 && cp "$1" "$tmp") && mv -f "$tmp" "$file"
    fi
}

# A Claude Code left running in another terminal.
if [ "$1" = "session" ]; then
    while :; do sleep 1; done
fi

case "$1 $2" in
"auth status")
    if current | grep -q '"accessToken"'; then
        echo '{"loggedIn": true, "authMethod": "claude.ai", "apiProvider": "firstParty"}'
        exit 0
    fi
    echo '{"loggedIn": false, "authMethod": "none"}'
    exit 1
    ;;
"auth login")
    pause_at login-start
    case "${FAKE_CLAUDE_LOGIN:-nothing}" in
    new|incomplete)
        store_credential "$FAKE_CLAUDE_NEW_CREDENTIAL"
        pause_at login-stored
        echo "Login successful."
        exit 0
        ;;
    hang)
        while :; do sleep 1; done
        ;;
    escape)
        # A worker in a session of its own writes the store 2 s later, then the tool waits.
        started=$(wc -l < "$FAKE_CLAUDE_PIDS")
        setsid /bin/bash -c 'echo $$ >> "$1"; sleep 2; cat "$2" > "$3"' escape \
            "$FAKE_CLAUDE_PIDS" "$FAKE_CLAUDE_NEW_CREDENTIAL" "$file" </dev/null >/dev/null 2>&1 &
        while [ "$(wc -l < "$FAKE_CLAUDE_PIDS")" -le "$started" ]; do sleep 0.05; done
        : > "$FAKE_CLAUDE_MARKER"
        while :; do sleep 1; done
        ;;
    code)
        echo "Opening browser to sign in…"
        echo "If the browser didn't open, visit:"
        [ -n "${FAKE_CLAUDE_NO_ADDRESS:-}" ] ||
            echo "https://claude.ai/oauth/authorize?code=true&client_id=fake&state=${FAKE_CLAUDE_STATE:-s}"
        printf 'Paste code here if prompted > '
        IFS= read -r code || exit 1
        if [ "$code" = "$FAKE_CLAUDE_EXPECTED_CODE" ]; then
            store_credential "$FAKE_CLAUDE_NEW_CREDENTIAL"
            echo "Login successful."
            exit 0
        fi
        echo "OAuth error: invalid code" >&2
        exit 1
        ;;
    *)
        echo "Login cancelled." >&2
        exit 1
        ;;
    esac
    ;;
esac
echo "unknown command: $*" >&2
exit 2
)SCRIPT";

} // namespace

std::filesystem::path writeFakeClaude(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::path path = folder / "claude";
    writeFile(path, script);
    // This replaces the whole mode with 0750 (0700 + 0040 + 0010). The execute bit is needed both
    // to start the script by path and for the launcher, which runs `$0` again.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
    return path;
}

} // namespace tandrel::test

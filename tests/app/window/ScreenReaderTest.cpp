// The real executable under Xvfb, used the way a blind keyboard user does: a screen reader turns
// accessibility on over the session's AT-SPI bus and reads the window's objects from it, and
// every step of a Codex pairing is a key typed through XTest. The codes are read off the screen.
#include "tests/app/window/ScreenReader.h"

#include "kit/PairingChunk.h"
#include "kit/PairingPayload.h"
#include "kit/Timestamp.h"
#include "tests/app/window/WindowTestSupport.h"
#include "tests/app/window/XSession.h"
#include "tests/support/CodexSignIn.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tests/support/sources/FakeClaudeTool.h"

#include <QImage>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tandrel {
namespace {

using namespace std::chrono_literals;
using namespace tandrel::test;
namespace fs = std::filesystem;

std::string describe(const std::vector<AccessibleObject>& objects) {
    std::ostringstream out;
    for (const AccessibleObject& o : objects) {
        int depth = 0;
        for (int at = o.parent; at >= 0; at = objects[at].parent) {
            ++depth;
        }
        out << std::string(depth * 2, ' ') << o.roleName << " \"" << o.name << "\""
            << (o.focused ? " [focused]" : "") << (o.showing ? "" : " [not showing]") << "\n";
    }
    return out.str();
}

// The one showing dialog, or -1.
int shownDialog(const std::vector<AccessibleObject>& objects) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
        if (objects[i].role == Role::dialog && objects[i].showing) {
            found = found < 0 ? i : -2;
        }
    }
    return found < 0 ? -1 : found;
}

// The innermost focused object: the dialog that holds the focus reports focused too.
int focusedObject(const std::vector<AccessibleObject>& objects) {
    int found = -1;
    for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
        if (objects[i].focused && (found < 0 || inside(objects, i, found))) {
            found = i;
        }
    }
    return found;
}

int find(const std::vector<AccessibleObject>& objects, Role role, const std::regex& name) {
    for (int i = 0; i < static_cast<int>(objects.size()); ++i) {
        if (objects[i].role == role && objects[i].showing &&
            std::regex_match(objects[i].name, name)) {
            return i;
        }
    }
    return -1;
}

class ScreenReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        display = startXvfb(server);
        ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";

        // A fake `codex`, and a sign-in whose token is long enough for three codes.
        token = codexAccessToken(900);
        writeCodexSignIn(home.path(), home.path() / "bin", token);
        usage.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200,
                                       R"({"rate_limit":{"primary_window":{"used_percent":12}}})");
        });

        environment = childEnvironment(display, home.path().string());
        std::erase_if(environment, [](const std::string& e) { return e.rfind("PATH=", 0) == 0; });
        environment.push_back("PATH=" + (home.path() / "bin").string() + ":/usr/bin:/bin");
        environment.push_back("SHELL=/bin/sh");
        environment.push_back("TANDREL_CHATGPT_URL=" + usage.baseURL());
        sessionBus = startSessionBus(bus, environment);
        ASSERT_FALSE(sessionBus.empty()) << "dbus-daemon did not report an address";
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + sessionBus);

        // What a screen reader does on start: the session's accessibility bus (started on
        // demand by the bus) tells every toolkit that one is listening.
        Child enable({"/usr/bin/dbus-send", "--session", "--dest=org.a11y.Bus", "--print-reply",
                      "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                      "string:org.a11y.Status", "string:ScreenReaderEnabled",
                      "variant:boolean:true"},
                     environment);
        ASSERT_EQ(enable.waitForExit(20s), 0) << "the accessibility bus did not start";
        reader = std::make_unique<ScreenReader>(display, sessionBus);
        ASSERT_TRUE(waitFor(
            [&] {
                keyboard = std::make_unique<XDisplay>(display);
                return keyboard->connected();
            },
            10s))
            << "no connection to " << display;
    }

    std::vector<AccessibleObject> objects() const { return reader->objects("tandrel"); }

    // Types a key and waits for the window to show what `shown` looks for.
    bool press(const std::string& key, const std::function<bool()>& shown) {
        keyboard->press(key);
        return waitFor(shown, 10s);
    }

    std::string focusedName() const {
        const std::vector<AccessibleObject> all = objects();
        const int at = focusedObject(all);
        return at >= 0 ? all[at].roleName + " " + all[at].name : std::string();
    }

    // Presses Tab until the focused object's "role name" matches `wanted` (at most 8 times).
    bool tabTo(const std::regex& wanted) {
        for (int i = 0; i < 8 && !std::regex_match(focusedName(), wanted); ++i) {
            const std::string before = focusedName();
            keyboard->press("Tab");
            waitFor([&] { return focusedName() != before; }, 5s);
        }
        return std::regex_match(focusedName(), wanted);
    }

    // Every (role, name pattern) is shown inside the open dialog.
    void expectInDialog(const std::vector<std::pair<Role, std::string>>& wanted) {
        const std::vector<AccessibleObject> all = objects();
        const int dialog = shownDialog(all);
        for (const auto& [role, name] : wanted) {
            const int at = find(all, role, std::regex(name));
            EXPECT_TRUE(at >= 0 && inside(all, at, dialog))
                << "role " << static_cast<int>(role) << " \"" << name << "\" missing\n"
                << describe(all);
        }
    }

    // Tabs through the open dialog: every object that takes the focus lies inside it, and the
    // cycle comes back to where it started. Returns the names in focus order.
    std::vector<std::string> tabCycle() {
        std::vector<std::string> order;
        const std::string start = focusedName();
        for (int i = 0; i < 8; ++i) {
            const std::string before = focusedName();
            keyboard->press("Tab");
            waitFor([&] { return focusedName() != before; }, 5s);
            const std::vector<AccessibleObject> all = objects();
            const int focused = focusedObject(all);
            const int dialog = shownDialog(all);
            EXPECT_TRUE(focused >= 0 && dialog >= 0 && inside(all, focused, dialog))
                << "focus left the dialog:\n"
                << describe(all);
            order.push_back(focusedName());
            if (order.back() == start) {
                break;
            }
        }
        EXPECT_EQ(order.empty() ? "" : order.back(), start) << "Tab did not come back";
        return order;
    }

    // Reads the code the pager shows off the screen, once it shows code `index`.
    std::optional<quotrix::PairingChunk> codeOnScreen(int index) {
        std::optional<quotrix::PairingChunk> chunk;
        waitFor(
            [&] {
                const std::vector<AccessibleObject> all = objects();
                const int code = find(all, Role::pushButton, std::regex("Pairing code .*"));
                if (code < 0) {
                    return false;
                }
                const AccessibleObject& box = all[code];
                const std::vector<std::uint32_t> pixels =
                    keyboard->grab(box.x - 8, box.y - 8, box.width + 16, box.height + 16);
                const QImage shot(reinterpret_cast<const uchar*>(pixels.data()), box.width + 16,
                                  box.height + 16, QImage::Format_RGB32);
                const std::optional<std::string> text = decodeQR(shot);
                chunk = text ? quotrix::parseChunk(*text) : std::nullopt;
                if (chunk && chunk->index == index) {
                    saveArtifact(shot, QStringLiteral("screen-reader-code-%1").arg(index));
                }
                return chunk && chunk->index == index;
            },
            10s);
        return chunk;
    }

    std::unique_ptr<Child> server;
    std::string display;
    TemporaryDirectory home;
    LoopbackHTTPServer usage;
    std::string token;
    std::vector<std::string> environment;
    std::unique_ptr<Child> bus;
    std::string sessionBus;
    std::unique_ptr<ScreenReader> reader;
    std::unique_ptr<XDisplay> keyboard;
};

TEST_F(ScreenReaderTest, ACodexPairingByKeyboardAloneReadsAsItShowsAndKeepsFocusInItsSheet) {
    Child app({TANDREL_EXECUTABLE}, environment);
    ASSERT_TRUE(
        waitFor([&] { return find(objects(), Role::pushButton, std::regex("Codex")) >= 0; }, 30s))
        << "the window's objects never reached the accessibility bus\n"
        << describe(objects());
    ASSERT_TRUE(waitFor([&] { return keyboard->focusWindow("Quotrix Tandrel"); }, 10s));

    // The list: Tab reaches the Codex row, whose name and detail are read out.
    {
        const std::vector<AccessibleObject> all = objects();
        EXPECT_GE(find(all, Role::heading, std::regex("Quotrix Tandrel")), 0) << describe(all);
        EXPECT_GE(find(all, Role::label, std::regex("Tandrel pairs .* QuotrixWidget .*")), 0)
            << describe(all);
        EXPECT_GE(find(all, Role::list, std::regex("Providers")), 0) << describe(all);
        const int codex = find(all, Role::pushButton, std::regex("Codex"));
        EXPECT_EQ(all[codex].description, "Ready to pair");
    }
    ASSERT_TRUE(tabTo(std::regex("push button Codex"))) << describe(objects());

    // Return opens its sheet: step, title and body are read, "Continue" has the focus, and
    // nothing of the list behind is exposed.
    ASSERT_TRUE(press("Return", [&] { return shownDialog(objects()) >= 0; }))
        << describe(objects());
    expectInDialog({{Role::label, "Pair Codex"},
                    {Role::label, "Step 1 of 4"},
                    {Role::heading, "Reading your session"},
                    {Role::label, "The access token is read from .*"},
                    {Role::pushButton, "Cancel"},
                    {Role::pushButton, "Continue"}});
    {
        const std::vector<AccessibleObject> all = objects();
        for (const char* hidden : {"Claude Code", "Codex", "Collect", "Providers"}) {
            EXPECT_EQ(std::count_if(
                          all.begin(), all.end(),
                          [&](const AccessibleObject& o) { return o.showing && o.name == hidden; }),
                      0)
                << "\"" << hidden << "\" is exposed behind the sheet\n"
                << describe(all);
        }
    }
    EXPECT_EQ(focusedName(), "push button Continue");
    EXPECT_EQ(tabCycle(), (std::vector<std::string>{"text Name on the phone", "push button Cancel",
                                                    "push button Continue"}));

    // The account is named for the phone in its field, and Return there presses "Continue"; the
    // token is verified against the usage server and the pager comes up with its code focused.
    ASSERT_TRUE(press("Tab", [&] { return focusedName() == "text Name on the phone"; }));
    for (const char* key : {"w", "o", "r", "k"})
        keyboard->press(key);
    ASSERT_TRUE(press("Return", [&] {
        return find(objects(), Role::pushButton, std::regex("Pairing code 1 of \\d+")) >= 0;
    })) << describe(objects());
    std::vector<AccessibleObject> pager = objects();
    const std::string codeName =
        pager[find(pager, Role::pushButton, std::regex("Pairing code.*"))].name;
    const int total = std::stoi(codeName.substr(codeName.rfind(' ') + 1));
    ASSERT_GE(total, 2) << "the token should need more than one code";
    const std::string of = " of " + std::to_string(total);
    for (const auto& [role, name] : std::vector<std::pair<Role, std::string>>{
             {Role::dialog, "Scan on your phone"},
             {Role::heading, "Scan on your phone"},
             {Role::label, "Pairing work"},
             {Role::label, "Scan every code \u2014 your phone accepts them in any order."},
             {Role::label, "Code 1" + of},
             {Role::label, std::to_string(total - 1) + " not shown yet"},
             {Role::label, "Expires in (10|9) minutes"},
             {Role::pushButton, "Next"},
             {Role::pushButton, "Done"}}) {
        EXPECT_GE(find(pager, role, std::regex(name)), 0)
            << "role " << static_cast<int>(role) << " \"" << name << "\" missing\n"
            << describe(pager);
    }
    // "Previous" is there on the first code but cannot be pressed, and says so.
    const auto enabled = [&](const std::vector<AccessibleObject>& all, const char* button) {
        const int at = find(all, Role::pushButton, std::regex(button));
        return at >= 0 && all[at].enabled;
    };
    EXPECT_GE(find(pager, Role::pushButton, std::regex("Previous")), 0) << describe(pager);
    EXPECT_FALSE(enabled(pager, "Previous"));
    EXPECT_TRUE(enabled(pager, "Next"));
    EXPECT_EQ(focusedName(), "push button " + codeName);
    EXPECT_EQ(tabCycle(), (std::vector<std::string>{"push button Next", "push button Done",
                                                    "push button " + codeName}));

    // Return walks through every code without closing the pager ("Next" is the suggested
    // action until each has been shown); each one read off the screen adds to the payload.
    quotrix::ChunkCollector collector;
    std::optional<std::string> whole;
    for (int i = 1; i <= total; ++i) {
        SCOPED_TRACE(i);
        const std::optional<quotrix::PairingChunk> chunk = codeOnScreen(i);
        ASSERT_TRUE(chunk.has_value() && chunk->index == i) << "code " << i << " not readable";
        const auto outcome = collector.addChunk(*chunk);
        if (outcome.kind == quotrix::ChunkCollector::Outcome::Kind::complete) {
            whole = outcome.text;
        }
        if (i < total) {
            const std::string next = "Pairing code " + std::to_string(i + 1) + of;
            ASSERT_TRUE(press("Return", [&] {
                return find(objects(), Role::pushButton, std::regex(next)) >= 0;
            })) << describe(objects());
            EXPECT_GE(shownDialog(objects()), 0) << "Return closed the pager";
            EXPECT_TRUE(waitFor([&] { return enabled(objects(), "Previous"); }, 5s))
                << "\"Previous\" still reads as disabled after paging on";
        }
    }
    EXPECT_GE(find(objects(), Role::label, std::regex("all shown once")), 0) << describe(objects());
    ASSERT_TRUE(whole.has_value());
    const auto payload = quotrix::decodePairingPayload(*whole, {"codex"}, quotrix::systemNow());
    ASSERT_TRUE(payload.ok()) << *whole;
    EXPECT_EQ(payload.value().secret, token);
    EXPECT_EQ(payload.value().name, "work");
    const auto requests = usage.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + token);

    // Once every code has been shown, Return is "Done": the list is exposed again, with the
    // keyboard back on the row that opened the sheet.
    ASSERT_TRUE(press("Return", [&] { return shownDialog(objects()) < 0; })) << describe(objects());
    EXPECT_TRUE(waitFor([&] { return focusedName() == "push button Codex"; }, 5s))
        << describe(objects());
    EXPECT_TRUE(app.running());
}

// A Claude Code pairing on a machine whose browser does not open, by keyboard alone: the
// sign-in step puts the focus in the code field, reads out the address and what "Copy link"
// did, and the code typed there finishes the pairing. This computer keeps its own session.
TEST_F(ScreenReaderTest, AClaudeCodePairingByKeyboardGoesThroughTheCodeField) {
    const fs::path config = home.path() / ".claude";
    fs::create_directories(config);
    const auto credential = [](const std::string& access, const std::string& refresh) {
        return secret(R"({"claudeAiOauth":{"accessToken":")" + secret(access) +
                      R"(","refreshToken":")" + secret(refresh) +
                      R"(","expiresAt":1900000000000}})" + "\n");
    };
    const std::string original =
        credential("sk-ant-oat01-READERORIGINAL", "sk-ant-ort01-READERORIGINAL");
    writeFile(config / ".credentials.json", original);
    fs::permissions(config / ".credentials.json", fs::perms::owner_read | fs::perms::owner_write);
    writeFile(home.path() / "new.json",
              credential("sk-ant-oat01-READERPHONE", "sk-ant-ort01-READERPHONE"));
    writeFakeClaude(home.path() / "bin");
    const std::string code = secret("kbcode7x4q"); // typed key by key: letters and digits only
    usage.setHandler([](const RecordedRequest&) {
        return ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
    });
    for (const std::string& setting :
         {"CLAUDE_CONFIG_DIR=" + config.string(), std::string("FAKE_CLAUDE_STORE=file"),
          std::string("FAKE_CLAUDE_LOGIN=code"), "FAKE_CLAUDE_EXPECTED_CODE=" + code,
          "FAKE_CLAUDE_NEW_CREDENTIAL=" + (home.path() / "new.json").string(),
          "TANDREL_ANTHROPIC_API_URL=" + usage.baseURL()})
        environment.push_back(setting);

    Child app({TANDREL_EXECUTABLE}, environment);
    ASSERT_TRUE(waitFor(
        [&] { return find(objects(), Role::pushButton, std::regex("Claude Code")) >= 0; }, 30s))
        << describe(objects());
    ASSERT_TRUE(waitFor([&] { return keyboard->focusWindow("Quotrix Tandrel"); }, 10s));
    ASSERT_TRUE(tabTo(std::regex("push button Claude Code"))) << describe(objects());
    ASSERT_TRUE(press("Return", [&] { return focusedName() == "push button Continue"; }))
        << describe(objects());

    // "Continue" starts the attempt; when the tool asks for the code, the field has the focus.
    const std::regex codeField(".*text the code shown after you sign in");
    ASSERT_TRUE(press("Return", [&] { return std::regex_match(focusedName(), codeField); }))
        << focusedName() << "\n"
        << describe(objects());
    expectInDialog({{Role::label, "Pair Claude Code"},
                    {Role::heading, "Signing in"},
                    {Role::label, "https://claude\\.ai/oauth/authorize\\?.*"},
                    {Role::pushButton, "Open sign-in page"},
                    {Role::pushButton, "Copy link"}});
    const std::vector<std::string> cycle = tabCycle();
    for (const char* button :
         {"push button Cancel", "push button Open sign-in page", "push button Copy link"})
        EXPECT_NE(std::find(cycle.begin(), cycle.end(), button), cycle.end()) << button;
    ASSERT_TRUE(std::regex_match(focusedName(), codeField)) << focusedName();

    // "Copy link" says what it did, where a screen reader hears it.
    ASSERT_TRUE(tabTo(std::regex("push button Copy link"))) << describe(objects());
    ASSERT_TRUE(press("space", [&] {
        const std::vector<AccessibleObject> all = objects();
        return find(all, Role::statusBar, std::regex("Link copied")) >= 0 ||
               find(all, Role::label, std::regex("Link copied")) >= 0;
    })) << describe(objects());

    // Back to the field, the code typed key by key, and Return sends it.
    ASSERT_TRUE(tabTo(codeField)) << focusedName();
    for (const char c : code)
        keyboard->press(std::string(1, c));
    ASSERT_TRUE(press("Return", [&] {
        return find(objects(), Role::pushButton, std::regex("Pairing code 1 of \\d+")) >= 0;
    })) << describe(objects());
    EXPECT_GE(find(objects(), Role::label, std::regex("Pairing Claude Code")), 0)
        << describe(objects());
    EXPECT_EQ(readFile(config / ".credentials.json"), original);

    ASSERT_TRUE(press("Escape", [&] { return shownDialog(objects()) < 0; })) << describe(objects());
    EXPECT_TRUE(waitFor([&] { return focusedName() == "push button Claude Code"; }, 5s))
        << describe(objects());
}

} // namespace
} // namespace tandrel

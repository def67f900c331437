// The guided sheet of Claude Code on a machine whose browser does not open: the real source and
// process runner drive the fake `claude`, which prints a sign-in address and the code prompt and
// stores the new session only when it reads the expected code.

#include "app/flow/GuidedSheetModel.h"
#include "app/host/CommandLocator.h"
#include "app/host/ProcessRunner.h"
#include "app/sources/ClaudeCodeSource.h"
#include "app/sources/ClaudeCodeTexts.h"
#include "app/sources/ClaudeCredentialsFileStore.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/Secrets.h"
#include "tests/support/TestSupport.h"
#include "tests/support/http/LoopbackHTTPServer.h"
#include "tests/support/qt/QtTestSupport.h"
#include "tests/support/sources/FakeClaudeTool.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace tandrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Finds only the fake tool, never a `claude` installed on this machine.
class FolderLocator final : public CommandLocating {
public:
    explicit FolderLocator(fs::path folder) : folder_(std::move(folder)) {}
    std::optional<std::string> locate(const std::string& name, std::stop_token) override {
        return (folder_ / name).string();
    }

private:
    fs::path folder_;
};

std::string credential(const std::string& access, const std::string& refresh) {
    return secret(R"({"claudeAiOauth":{"accessToken":")" + secret(access) +
                  R"(","refreshToken":")" + secret(refresh) + R"(","expiresAt":1900000000000}})" +
                  "\n");
}

class SheetMachine {
public:
    // `addressState` goes into the sign-in address the tool prints.
    explicit SheetMachine(std::string addressState = "sheet-state-90ab")
        : state(secret(std::move(addressState))) {
        fs::create_directories(configFolder());
        writeFile(credentialsFile(), original);
        fs::permissions(credentialsFile(), fs::perms::owner_read | fs::perms::owner_write);
        writeFile(folder_.path() / "new.json", fresh);
        writeFakeClaude(folder_.path() / "bin");
        server_.setHandler([](const RecordedRequest&) {
            return ScriptedReply::json(200, R"({"five_hour":{"utilization":12}})");
        });
        environment_.emplace(std::initializer_list<ScopedEnv::Setting>{
            {"TANDREL_ANTHROPIC_API_URL", server_.baseURL()},
            {"CLAUDE_CONFIG_DIR", configFolder().string()},
            {"FAKE_CLAUDE_STORE", "file"},
            {"FAKE_CLAUDE_LOGIN", "code"},
            {"FAKE_CLAUDE_EXPECTED_CODE", code},
            {"FAKE_CLAUDE_STATE", state},
            {"FAKE_CLAUDE_NEW_CREDENTIAL", (folder_.path() / "new.json").string()}});
        auto runner = std::make_shared<SystemProcessRunner>();
        source = std::make_shared<ClaudeCodeSource>(
            std::make_shared<ClaudeCredentialsFileStore>(configFolder()), runner,
            std::make_shared<FolderLocator>(folder_.path() / "bin"),
            quotrix::UsageClient(nullptr, 15), (folder_.path() / "backup.json").string(), 60,
            quotrix::systemNow, std::make_shared<SignInRelay>());
    }

    fs::path configFolder() const { return folder_.path() / ".claude"; }
    fs::path credentialsFile() const { return configFolder() / ".credentials.json"; }
    bool backupLeft() const { return fs::exists(folder_.path() / "backup.json"); }

    const std::string original =
        credential("sk-ant-oat01-SHEETORIGINAL", "sk-ant-ort01-SHEETORIGINAL");
    const std::string fresh = credential("sk-ant-oat01-SHEETPHONE", "sk-ant-ort01-SHEETPHONE");
    const std::string code = secret("sheet-code-51c8");
    const std::string state;
    std::shared_ptr<ClaudeCodeSource> source;

private:
    TemporaryDirectory folder_;
    LoopbackHTTPServer server_;
    std::optional<ScopedEnv> environment_;
};

TEST(SignInRelaySheet, PairsWithTheCodeAndEndsCleanlyOtherwise) {
    ensureQtApp();
    enum class Ending { rightCode, wrongCode, cancel };
    struct Row {
        const char* name;
        Ending ending;
    };
    const Row rows[] = {{"right code", Ending::rightCode},
                        {"wrong code", Ending::wrongCode},
                        {"cancel while the tool waits for the code", Ending::cancel}};
    for (const Row& row : rows) {
        SheetMachine machine;
        GuidedSheetModel model(machine.source, std::make_unique<GuidedFlowController>(
                                                   ClaudeCodeSource::collectSteps()));
        std::vector<QString> opened;
        std::vector<QString> copied;
        // The first press finds no browser, the second one does.
        model.openURL = [&](const QString& address) {
            opened.push_back(address);
            return opened.size() > 1;
        };
        model.copyText = [&](const QString& text) { copied.push_back(text); };
        bool cancelled = false;
        model.onCancel = [&] { cancelled = true; };

        model.primary();
        ASSERT_TRUE(waitUntil([&] { return model.showsCodeField(); }, 60s)) << row.name;
        const QString address = QString::fromStdString(
            "https://claude.ai/oauth/authorize?code=true&client_id=fake&state=" + machine.state);
        EXPECT_TRUE(model.showsSignInLinks()) << row.name;
        EXPECT_EQ(model.signInAddress(), address) << row.name;
        EXPECT_FALSE(model.sendCodeEnabled()) << row.name << ": nothing typed yet";
        EXPECT_TRUE(model.signInNote().isEmpty()) << row.name;
        EXPECT_FALSE(model.showsStatusLine()) << row.name << ": the links say what to do";
        model.openSignInPage();
        EXPECT_EQ(model.signInNote(), "No browser could be started. Copy the link and open it in "
                                      "a browser on any device.")
            << row.name;
        model.openSignInPage();
        EXPECT_EQ(model.signInNote(), "Opened in your browser.") << row.name;
        model.copySignInLink();
        EXPECT_EQ(model.signInNote(), "Link copied") << row.name;
        EXPECT_EQ(opened, (std::vector<QString>{address, address})) << row.name;
        EXPECT_EQ(copied, std::vector<QString>{address}) << row.name;

        switch (row.ending) {
        case Ending::rightCode:
        case Ending::wrongCode:
            model.setCode(QString::fromStdString(row.ending == Ending::rightCode
                                                     ? " " + machine.code + "\n"
                                                     : std::string("not-the-code")));
            ASSERT_TRUE(model.sendCodeEnabled()) << row.name;
            model.sendCode();
            EXPECT_TRUE(model.code().isEmpty()) << row.name << ": the code is not kept";
            break;
        case Ending::cancel:
            model.secondary();
            break;
        }
        ASSERT_TRUE(waitUntil([&] { return !model.controller().isRunning(); }, 60s)) << row.name;
        EXPECT_FALSE(model.showsSignInLinks()) << row.name;
        EXPECT_FALSE(model.showsCodeField()) << row.name;
        EXPECT_EQ(readFile(machine.credentialsFile()), machine.original) << row.name;
        switch (row.ending) {
        case Ending::rightCode:
            ASSERT_TRUE(model.controller().result().has_value()) << row.name;
            EXPECT_EQ(model.controller().result()->payload.secret, "sk-ant-oat01-SHEETPHONE");
            // What the phone will show, from the phone session's usage.
            EXPECT_EQ(model.usageSummary(), "Verified. 5-hour limit: 12% used.") << row.name;
            EXPECT_FALSE(machine.backupLeft()) << row.name;
            break;
        case Ending::wrongCode:
            // The tool's own words come along, and the marker stops on the sign-in step.
            EXPECT_EQ(model.errorText().toStdString(),
                      ClaudeCodeTexts::signInEnded(false, 0, "OAuth error: invalid code"));
            EXPECT_EQ(model.stepCounterText(), "Step 3 of 7") << row.name;
            EXPECT_EQ(model.stepTitle(), "Sign-in did not complete") << row.name;
            // The original is verified in its store: no copy is left behind.
            EXPECT_FALSE(machine.backupLeft()) << row.name;
            break;
        case Ending::cancel:
            EXPECT_TRUE(waitUntil([&] { return cancelled; }, 10s)) << row.name;
            EXPECT_FALSE(machine.backupLeft()) << row.name;
            break;
        }
    }
}

// An address too long to show cannot be signed in with: the attempt ends at once with the
// cause in the user's words instead of waiting for a code nobody can get, and the original
// stays in its store.
TEST(SignInRelaySheet, AnAddressPastTheBoundEndsTheAttemptWithItsCause) {
    ensureQtApp();
    SheetMachine machine(std::string(SignInRelay::longestLine, 's'));
    GuidedSheetModel model(
        machine.source, std::make_unique<GuidedFlowController>(ClaudeCodeSource::collectSteps()));
    model.primary();
    ASSERT_TRUE(waitUntil([&] { return !model.errorText().isEmpty(); }, 60s));
    EXPECT_FALSE(model.controller().isRunning());
    EXPECT_EQ(model.errorText(),
              "The sign-in address printed by \u201cclaude\u201d was longer than 16 KiB, "
              "so it was refused and the sign-in stopped. Nothing changed.");
    EXPECT_EQ(model.stepCounterText(), "Step 3 of 7");
    EXPECT_EQ(model.stepTitle(), "Sign-in did not complete");
    EXPECT_FALSE(model.controller().result().has_value());
    EXPECT_FALSE(model.showsSignInLinks());
    EXPECT_EQ(readFile(machine.credentialsFile()), machine.original);
    EXPECT_FALSE(machine.backupLeft());
}

} // namespace
} // namespace tandrel::test

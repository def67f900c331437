// Starts the real executable on an X server (Xvfb) with Qt's default platform plugin, so a
// platform plugin missing from the installation cannot hide behind the offscreen platform.
#include "tests/app/window/XSession.h"
#include "tests/support/TestSupport.h"

#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace tandrel::test;

// The lines of the X server's top-level windows, in the order xwininfo lists them.
std::vector<std::string> topLevelWindows(const std::string& display) {
    // Keeps the lines that hold both a window id ("0x") and a quoted name. Headings and unnamed
    // windows have no such pair and are dropped. If xwininfo fails, its output is empty and so is
    // the result.
    std::vector<std::string> lines;
    const std::string text =
        capture("xwininfo -display " + display + " -root -children 2>/dev/null");
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // For a last line without a newline `end` is npos, so the length is far too large, and
        // substr cuts it to what is left of the text.
        const std::string line = text.substr(start, end - start);
        if (line.find("0x") != std::string::npos && line.find('"') != std::string::npos) {
            lines.push_back(line);
        }
        // Needed before the step below: npos + 1 wraps to 0, which would start the loop over from
        // the first line without end.
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// Where the first line naming `title` is in `lines`, or -1.
int positionOf(const std::vector<std::string>& lines, const std::string& title) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // The quotes are part of the search, so a longer title that merely contains this one does
        // not match.
        if (lines[i].find("\"" + title + "\"") != std::string::npos) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Checks what only a real X server can tell: that the window is mapped, with the expected size,
// minimum size and icon. The properties are read from outside with xwininfo and xprop.
TEST(RealWindow, OpensItsWindowOnAnXServerWithTheDefaultPlatformPlugin) {
    ASSERT_EQ(access("/usr/bin/Xvfb", X_OK), 0) << "Xvfb is installed by scripts/setup";
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";

    tandrel::test::TemporaryDirectory home;
    Child app({TANDREL_EXECUTABLE}, childEnvironment(display, home.path().string()));
    ASSERT_GT(app.pid(), 0);

    std::string info;
    // Polls by hand instead of with waitFor so that an application that exits early fails at once,
    // not after 30 seconds, and so that the last output stays in `info` for the messages below.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(app.running()) << "the application exited before showing its window";
        info = capture("xwininfo -display " + display + " -name 'Quotrix Tandrel' 2>/dev/null");
        // A window counts as viewable when it and all its ancestors are mapped. Until the window
        // exists xwininfo prints nothing to standard output, and the loop goes on.
        if (info.find("Map State: IsViewable") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
    EXPECT_NE(info.find("Width: 680"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 620"), std::string::npos) << info;

    const std::string hints =
        capture("xprop -display " + display + " -name 'Quotrix Tandrel' WM_NORMAL_HINTS 2>&1");
    EXPECT_NE(hints.find("program specified minimum size: 620 by 560"), std::string::npos) << hints;
    // The icon follows the first frame.
    const std::string iconQuery =
        "xprop -display " + display + " -name 'Quotrix Tandrel' _NET_WM_ICON 2>&1";
    // xprop prints the type in brackets only when the property is set, so this text cannot come
    // from a "not found" answer.
    EXPECT_TRUE(waitFor(
        [&] { return capture(iconQuery).find("_NET_WM_ICON(CARDINAL)") != std::string::npos; },
        10s))
        << "no window icon";
}

// The first window is covered by another one, then the program is started again. That second
// process must end with 0, the first must come to the top and stay running, and no window may be
// added.
TEST(RealWindow, ASecondStartRaisesTheFirstWindowAndEnds) {
    std::unique_ptr<Child> server;
    const std::string display = startXvfb(server);
    ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
    tandrel::test::TemporaryDirectory home;
    // All three children get the same display and the same home, so the second start meets the
    // first one as it would in one user's session.
    const std::vector<std::string> environment = childEnvironment(display, home.path().string());

    Child first({TANDREL_EXECUTABLE}, environment);
    ASSERT_TRUE(
        waitFor([&] { return positionOf(topLevelWindows(display), "Quotrix Tandrel") >= 0; }, 30s));
    // Another window opens over it.
    Child cover({"/usr/bin/xmessage", "-geometry", "900x800+0+0", "covering"}, environment);
    ASSERT_TRUE(
        waitFor([&] { return positionOf(topLevelWindows(display), "xmessage") >= 0; }, 10s));
    // Compares places in the listing only. Whether a greater place means higher or lower on the
    // screen is settled by the reading taken just below, while the cover is known to be on top.
    const auto appAbove = [&] {
        const std::vector<std::string> windows = topLevelWindows(display);
        return positionOf(windows, "Quotrix Tandrel") > positionOf(windows, "xmessage");
    };
    const bool coveredMeansAbove = appAbove(); // xwininfo's listing order, whichever it is

    const auto titled = [&] {
        int count = 0;
        for (const std::string& line : topLevelWindows(display)) {
            count += line.find("\"Quotrix Tandrel\"") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    // The count before the second start is the baseline, so the test does not depend on how many
    // top-level windows carry the title.
    const int windowsBefore = titled();

    Child second({TANDREL_EXECUTABLE}, environment);
    EXPECT_EQ(second.waitForExit(30s), 0);
    // Raised means that the order has flipped. If the listing starts at the top, the cover is at 0
    // and the application at 1, so the comparison is true; after raising the places are swapped
    // and it is false. A listing from the bottom gives false, then true.
    EXPECT_TRUE(waitFor([&] { return appAbove() != coveredMeansAbove; }, 10s))
        << "the first window was not raised";
    EXPECT_TRUE(first.running());
    EXPECT_EQ(titled(), windowsBefore) << "the second start opened a window";
}

} // namespace

// The GUI program on a real X server with a real window manager (Xvfb and openbox, both started
// here on a free display): the window manager places the window and moves it, and the program
// must still know where its window is when it opens its File menu, copies the bubble under the
// pointer and lets its frame be dragged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "export/OrbxArchive.h"
#include "tests/support/Process.h"
#include "tests/support/Programs.h"
#include "tests/support/SampleDatabases.h"
#include "tests/support/TempDir.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Waits for a condition, looking again every 50 ms until the deadline.
bool waitFor(const std::function<bool()>& condition, int milliseconds = 10000) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (condition()) return true;
        if (clock.elapsed() > milliseconds) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void stop(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}

struct Place {
    int x = 0, y = 0;
    bool operator==(const Place&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Place& p) {
    return out << '(' << p.x << ", " << p.y << ')';
}

// An X server of its own with openbox on it, ended with the test.
class VirtualDesktop {
public:
    VirtualDesktop() {
        // A start can fail on a busy machine (the server or the window manager not up in
        // time): the whole desktop is started anew, a few times.
        for (int attempt = 0; attempt < 3 && !start(); ++attempt) {
            stop(windowManager_);
            stop(server_);
        }
    }
    ~VirtualDesktop() {
        stop(windowManager_);
        stop(server_);
    }

    [[nodiscard]] bool running() const { return !display_.empty(); }
    [[nodiscard]] QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", QString::fromStdString(display_));
        return env;
    }
    // Runs a tool of the desktop (xdotool by default) against this display.
    [[nodiscard]] test::ProcessResult xdo(std::vector<std::string> args,
                                          const char* tool = "xdotool", int seconds = 10) const {
        args.insert(args.begin(),
                    {"env", "DISPLAY=" + display_, "timeout", std::to_string(seconds), tool});
        return test::runProgram(args);
    }
    [[nodiscard]] std::optional<Place> placeOf(const std::string& window) const {
        const test::ProcessResult r = xdo({"getwindowgeometry", "--shell", window});
        Place p;
        if (r.exitCode != 0 ||
            std::sscanf(r.out.c_str(), "WINDOW=%*d\nX=%d\nY=%d", &p.x, &p.y) != 2)
            return std::nullopt;
        return p;
    }
    // The window's width and height.
    [[nodiscard]] std::optional<Place> sizeOf(const std::string& window) const {
        const test::ProcessResult r = xdo({"getwindowgeometry", "--shell", window});
        Place p;
        if (r.exitCode != 0 ||
            std::sscanf(r.out.c_str(), "WINDOW=%*d\nX=%*d\nY=%*d\nWIDTH=%d\nHEIGHT=%d", &p.x,
                        &p.y) != 2)
            return std::nullopt;
        return p;
    }
    void moveTo(Place p) const {
        (void)xdo({"mousemove", std::to_string(p.x), std::to_string(p.y)});
    }

private:
    bool start() {
        display_.clear();
        // Xvfb picks a free display and writes its number to the pipe once it accepts clients.
        int fds[2];
        if (pipe(fds) != 0) return false;
        server_.start("Xvfb", {"-displayfd", QString::number(fds[1]), "-screen", "0",
                               "1280x1024x24", "-nolisten", "tcp"});
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        windowManager_.setProcessEnvironment(environment());
        windowManager_.start("openbox", {"--sm-disable"});
        // The window manager is up once it announces its desktops on the root window.
        if (!waitFor([this] { return xdo({"get_desktop"}).exitCode == 0; }, 20000))
            display_.clear();
        return running();
    }

    QProcess server_, windowManager_;
    std::string display_;
};

class GuiWindowManager : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(desktop_.running())
            << "Xvfb, openbox and xdotool are needed (scripts/install-deps.sh installs them)";
        test::copyPrograms(app_, {QUILLSMS_GUI});
        test::writeSampleMessageDatabase(dir_ / "sdb.orb");
        test::writeSampleAddressBook(dir_ / "sab.orb");
        writeOrbxArchive(archive_, dir_ / "sdb.orb", dir_ / "sab.orb", kDefaultArchivePassword);
    }
    void TearDown() override { stop(program_); }

    // Starts the program with the archive and waits for its window, placed by the window
    // manager. Returns the window's id.
    std::string start() {
        stop(program_);
        QProcessEnvironment env = test::headlessEnvironment(dir_.path() / "home");
        fs::permissions(dir_.path() / "home", fs::perms::owner_all);
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(dir_ / "home"));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", desktop_.environment().value("DISPLAY"));
#ifdef QUILL_SANITIZED_BUILD
        // With strict string checks the program would stop at its start on X11: the keyboard
        // library of the X connection (libxkbcommon-x11) hands strndup a string shorter than
        // the bound it gives, which strndup may do. The program runs under every other check.
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":strict_string_checks=0");
#endif
        program_.setProcessEnvironment(env);
        program_.start(QString::fromStdString((app_ / "quillsms").string()),
                       {QString::fromStdString(archive_.string())});
        if (!program_.waitForStarted(10000)) return {};
        // A start under the sanitizers on a busy machine takes many seconds: the deadlines of
        // the start are generous, and cost nothing when the window comes at once.
        const test::ProcessResult found = desktop_.xdo(
            {"search", "--sync", "--onlyvisible", "--pid", std::to_string(program_.processId())},
            "xdotool", 60);
        std::string window = found.out.substr(0, found.out.find('\n'));
        // The archive is opened at the first showing: its conversations are listed then.
        if (!waitFor([&] { return fs::exists(app_ / "sdbz.orb"); }, 60000)) return {};
        return window;
    }

    // Where a window of the program other than its main window (a menu) shows, if one does.
    std::optional<Place> popupPlace(const std::string& main) {
        const test::ProcessResult r = desktop_.xdo(
            {"search", "--onlyvisible", "--pid", std::to_string(program_.processId())});
        std::size_t from = 0;
        for (std::size_t end; (end = r.out.find('\n', from)) != std::string::npos; from = end + 1) {
            const std::string id = r.out.substr(from, end - from);
            if (id == main) continue;
            if (std::optional<Place> place = desktop_.placeOf(id)) return place;
        }
        return std::nullopt;
    }

    // Clicks the File panel and returns where the menu opened, relative to the window.
    std::optional<Place> fileMenuOffset(const std::string& window) {
        const std::optional<Place> at = desktop_.placeOf(window);
        if (!at) return std::nullopt;
        desktop_.moveTo({at->x + 38, at->y + 56});
        (void)desktop_.xdo({"click", "1"});
        std::optional<Place> menu;
        waitFor([&] { return (menu = popupPlace(window)).has_value(); });
        (void)desktop_.xdo({"key", "Escape"});
        waitFor([&] { return !popupPlace(window); });
        if (!menu) return std::nullopt;
        return Place{menu->x - at->x, menu->y - at->y};
    }

    VirtualDesktop desktop_;
    test::TempDir dir_;
    fs::path app_ = dir_.path() / "app";
    fs::path archive_ = dir_.path() / "saved.orbx";
    QProcess program_;
};

TEST_F(GuiWindowManager, MenusCopiesAndDragsFollowTheWindowWhereverTheWindowManagerPutsIt) {
    // Right below the File panel (6, 45, 65 x 22), wherever the window was placed: the window
    // manager may place it before or after the program asks for the middle of the screen, and
    // does so differently from one start to the next.
    const Place belowFilePanel{6, 67};
    std::string window;
    for (int run = 0; run < 4; ++run) {
        SCOPED_TRACE(run);
        window = start();
        ASSERT_FALSE(window.empty()) << program_.readAllStandardError().toStdString();
        EXPECT_EQ(fileMenuOffset(window), belowFilePanel);
    }

    // A drag of the frame (the title) moves the window by as much as the pointer went once the
    // drag had started, and not a pixel more.
    const Place before = *desktop_.placeOf(window);
    desktop_.moveTo({before.x + 20, before.y + 20});
    (void)desktop_.xdo({"mousedown", "1"});
    desktop_.moveTo({before.x + 30, before.y + 20});
    const Place wanted{before.x + 40, before.y};
    bool step = false;
    const bool moved = waitFor([&] {
        // The window manager takes the drag over from the program: until it has, the pointer
        // keeps moving about the same end point.
        desktop_.moveTo({before.x + 70 - int(step), before.y + 20});
        step = !step;
        const std::optional<Place> now = desktop_.placeOf(window);
        return now && now->x >= wanted.x - 1 && now->x <= wanted.x && now->y == wanted.y;
    });
    desktop_.moveTo({before.x + 70, before.y + 20});
    (void)desktop_.xdo({"mouseup", "1"});
    EXPECT_TRUE(moved) << "from " << before << " to " << *desktop_.placeOf(window);
    waitFor([&] { return desktop_.placeOf(window) == wanted; }, 2000);
    EXPECT_EQ(desktop_.placeOf(window), wanted);
    // ...and the program knows where it went.
    EXPECT_EQ(fileMenuOffset(window), belowFilePanel);

    // Ctrl+C copies the bubble under the pointer: the first message of the first conversation,
    // at the top of the message area (218, 88).
    const Place at = *desktop_.placeOf(window);
    desktop_.moveTo({at.x + 318, at.y + 118});
    (void)desktop_.xdo({"click", "1"});
    const std::string expected = "Are we still on for the analytical engine demo?";
    std::string copied;
    EXPECT_TRUE(waitFor([&] {
        desktop_.moveTo({at.x + 318 + int(step), at.y + 118});
        step = !step;
        (void)desktop_.xdo({"key", "ctrl+c"});
        copied = desktop_.xdo({"-o", "-selection", "clipboard"}, "xclip").out;
        return copied == expected;
    })) << "copied: "
        << copied;
}

// The window is resized by a drag of its corner, maximised and restored by a double click on its
// title area, and opens at its last size at the next start.
TEST_F(GuiWindowManager, ResizesMaximisesAndRemembersItsSize) {
    std::string window = start();
    ASSERT_FALSE(window.empty()) << program_.readAllStandardError().toStdString();
    ASSERT_EQ(desktop_.sizeOf(window), (Place{706, 476}));

    // The lower right corner (inside its rounded outline), dragged 200 to the right and 100
    // down.
    const Place at = *desktop_.placeOf(window);
    desktop_.moveTo({at.x + 700, at.y + 470});
    (void)desktop_.xdo({"mousedown", "1"});
    const Place wanted{906, 576};
    bool step = false;
    const bool resized = waitFor([&] {
        desktop_.moveTo({at.x + 900 + int(step), at.y + 570});
        step = !step;
        desktop_.moveTo({at.x + 900, at.y + 570});
        return desktop_.sizeOf(window) == wanted;
    });
    (void)desktop_.xdo({"mouseup", "1"});
    EXPECT_TRUE(resized) << "now " << *desktop_.sizeOf(window);
    EXPECT_EQ(desktop_.placeOf(window), at);  // the upper left corner stays

    // A double click on the title area maximises the window to the whole screen; another
    // brings it back.
    const auto doubleClickTitle = [&] {
        const Place now = *desktop_.placeOf(window);
        desktop_.moveTo({now.x + 150, now.y + 20});
        (void)desktop_.xdo({"click", "--repeat", "2", "--delay", "80", "1"});
    };
    doubleClickTitle();
    EXPECT_TRUE(waitFor([&] {
        return desktop_.sizeOf(window) == Place{1280, 1024};
    })) << "now "
        << *desktop_.sizeOf(window);
    doubleClickTitle();
    EXPECT_TRUE(waitFor([&] { return desktop_.sizeOf(window) == wanted; }))
        << "now " << *desktop_.sizeOf(window);

    // Closed by its close button (9 pixels into the 18-pixel button at 664 + 200, 10)...
    const Place now = *desktop_.placeOf(window);
    desktop_.moveTo({now.x + 664 + 200 + 9, now.y + 19});
    (void)desktop_.xdo({"click", "1"});
    ASSERT_TRUE(program_.waitForFinished(20000));
    // ...it opens again at that size.
    window = start();
    ASSERT_FALSE(window.empty()) << program_.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return desktop_.sizeOf(window) == wanted; }))
        << "now " << *desktop_.sizeOf(window);
}

}  // namespace
}  // namespace quill

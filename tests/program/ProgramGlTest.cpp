// The program itself, started in a run folder of its own as a player starts it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

#include "support/TempFolder.h"
#include "support/XWindow.h"

namespace fs = boost::filesystem;
using testing::HasSubstr;
using testing::Not;

namespace {

std::string readFile(const fs::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A run folder: the program's "mods" with the core package and the test's own packages,
// "modules" and "log.conf".
class Program : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vd::test::holdDisplay());
        fs::create_directories(run.path() / "mods");
        fs::create_directory_symlink(fs::path(VD_SOURCE_DIR) / "mods" / "core", run.path() / "mods" / "core");
        fs::create_directory_symlink(VD_PYTHON_STDLIB, run.path() / "modules");
        fs::copy_file(fs::path(VD_SOURCE_DIR) / "log.conf", run.path() / "log.conf");
    }
    void TearDown() override
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void writePackage(const std::string& name, const std::string& registration)
    {
        run.write("mods/" + name + "/__init__.py",
                  "title = 'Test'\nauthor = 'tests'\ndescription = ''\nversion = 1\npriority = 1\n");
        run.write("mods/" + name + "/registration.py", registration);
    }

    void start(std::vector<std::string> arguments = {})
    {
        pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (chdir(run.path().c_str()) != 0) {
                _exit(127);
            }
            int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, 1);
            dup2(err, 2);
            if (!display.empty()) {
                setenv("DISPLAY", display.c_str(), 1);
            }
            if (withoutSound) {
                // OpenAL Soft picks its output itself, and no sound server may answer it.
                unsetenv("ALSOFT_DRIVERS");
                setenv("PULSE_SERVER", "unix:/nonexistent/vorn-test", 1);
                setenv("JACK_DEFAULT_SERVER", "vorn-test-none", 1);
            }
            std::vector<char*> argv{const_cast<char*>(VD_PROGRAM)};
            for (std::string& argument : arguments) {
                argv.push_back(argument.data());
            }
            argv.push_back(nullptr);
            execv(VD_PROGRAM, argv.data());
            _exit(127);
        }
    }

    // The exit status as waitpid gives it; fails the test when the program runs on.
    int wait(std::chrono::seconds limit = std::chrono::seconds(60))
    {
        auto until = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                ADD_FAILURE() << "the program did not end";
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        pid = -1;
        return status;
    }

    bool waitFor(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(60))
    {
        auto until = std::chrono::steady_clock::now() + limit;
        while (!fs::exists(run.path() / file)) {
            if (std::chrono::steady_clock::now() > until || waitpid(pid, nullptr, WNOHANG) != 0) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    vd::test::TempFolder run;
    pid_t pid = -1;
    // The program's display when not empty; else the test's own.
    std::string display;
    // Starts the program as on a machine without sound: the tests' null output is not chosen.
    bool withoutSound = false;
};

// Once the menu has run a few frames, the probe says which scene is active; closing the
// window must reach the named event "exit_game".
const char* const MENU_PROBE = R"(
import sys
import vardo

frames = [0]

def onUpdate(frameTime):
    frames[0] += 1
    if frames[0] == 5:
        with open("scene.txt", "w") as out:
            out.write(vardo.game.scene.getActive().name + " site=" + str("site" in sys.modules))

def onExit():
    with open("exit.txt", "w") as out:
        out.write("exit_game")

def register():
    vardo.game.onUpdate.listen(onUpdate)
    vardo.game.events["exit_game"].listen(onExit)
)";

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST_F(Program, ShowsTheMenuAndEndsWithZeroWhenTheWindowIsClosed)
{
    writePackage("probe", MENU_PROBE);
    // No argument changes anything.
    start({"--standalone", "world"});
    ASSERT_TRUE(waitFor("scene.txt")) << readFile(run.path() / "stderr.txt");
    unsigned long window = vd::test::findWindow("Vorn");
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(vd::test::requestClose(window));

    int status = wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readFile(run.path() / "scene.txt"), "Menu site=False");
    EXPECT_EQ(readFile(run.path() / "exit.txt"), "exit_game");

    std::string log = readFile(run.path() / "vorn.log");
    auto python = log.find("Initializing python");
    auto finished = log.find("Finished initializing python");
    auto manager = log.find("Initializing the GameManager and all Subsystems.");
    ASSERT_NE(python, std::string::npos) << log;
    ASSERT_NE(finished, std::string::npos) << log;
    ASSERT_NE(manager, std::string::npos) << log;
    EXPECT_LT(python, finished);
    EXPECT_LT(finished, manager);
    EXPECT_THAT(log, Not(HasSubstr("Failed to register module")));
    EXPECT_THAT(log, Not(HasSubstr("Failed to create menu")));

    // The search path, printed once: the three folders and nothing else.
    std::string here = fs::canonical(run.path()).string();
    EXPECT_EQ(readFile(run.path() / "stdout.txt"),
              "['" + here + "/mods', '" + here + "/modules', '" + here + "/modules/lib-dynload']\n");
}

TEST_F(Program, CrashLeavesADumpWithTheCallStack)
{
    writePackage("crash", R"(
import ctypes

def register():
    ctypes.string_at(0)
)");
    {
        std::ofstream old((run.path() / "vorn.dmp").string());
        old << "an earlier crash";
    }
    start();
    int status = wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);

    std::string dump = readFile(run.path() / "vorn.dmp");
    EXPECT_THAT(dump, HasSubstr("signal: 11 (SEGV)"));
    EXPECT_THAT(dump, HasSubstr("stack:\n"));
    // The frames name the engine's functions on the way from main to the package.
    EXPECT_THAT(dump, HasSubstr("(main+"));
    EXPECT_THAT(dump, HasSubstr("registration"));
    EXPECT_THAT(dump, HasSubstr("SceneManager"));
    EXPECT_THAT(dump, Not(HasSubstr("an earlier crash")));
}

TEST_F(Program, ADisplayThatDoesNotOpenEndsWithOneErrorAndStatusOne)
{
    display = ":4711";  // no server listens there
    start();
    int status = wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(fs::exists(run.path() / "vorn.dmp"));

    std::string log = readFile(run.path() / "vorn.log");
    EXPECT_THAT(log, HasSubstr("ERROR"));
    EXPECT_EQ(log.find(" ERROR "), log.rfind(" ERROR ")) << log;
    EXPECT_THAT(log, HasSubstr("Failed to open the display \":4711\""));
    EXPECT_THAT(readFile(run.path() / "stderr.txt"), Not(HasSubstr("Failed to open X11 display")));
}

TEST_F(Program, StartsWithoutASoundDeviceWithOneRecordOfItAfterTheVersion)
{
    if (fs::exists("/dev/snd")) {
        GTEST_SKIP() << "this machine has a sound device";
    }
    writePackage("probe", MENU_PROBE);
    withoutSound = true;
    start();
    ASSERT_TRUE(waitFor("scene.txt")) << readFile(run.path() / "stderr.txt");
    ASSERT_TRUE(vd::test::requestClose(vd::test::findWindow("Vorn")));
    int status = wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The terminal: the engine's records only, the first naming its version, one of them
    // saying that there is no sound device; ALSA's and OpenAL's own lines are not there.
    const std::string terminal = readFile(run.path() / "stderr.txt");
    const std::vector<std::string> lines = linesOf(terminal);
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), HasSubstr(" INFO  ["));
    EXPECT_THAT(lines.front(), HasSubstr("main.cpp:"));
    EXPECT_THAT(lines.front(), testing::EndsWith("] Vorn engine " VD_VERSION));
    const auto noDevice = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("No sound device was found") != std::string::npos;
    });
    EXPECT_EQ(noDevice, 1) << terminal;
    EXPECT_THAT(terminal, Not(HasSubstr("ALSA lib"))) << terminal;
    EXPECT_THAT(terminal, Not(HasSubstr("AL lib"))) << terminal;
    EXPECT_THAT(terminal, Not(HasSubstr("[ALSOFT]"))) << terminal;
    EXPECT_THAT(terminal, Not(HasSubstr("Failed to open the audio device"))) << terminal;
    EXPECT_THAT(terminal, Not(HasSubstr("OpenAL call failed"))) << terminal;

    // What ALSA and OpenAL said is kept out of the default log file: a few lines, not a
    // dozen per sound.
    const std::string log = readFile(run.path() / "vorn.log");
    EXPECT_THAT(log, Not(HasSubstr("] ALSA "))) << log;
    EXPECT_THAT(log, Not(HasSubstr("OpenAL call failed"))) << log;
    EXPECT_THAT(log, Not(HasSubstr(" DEBUG "))) << log;
    EXPECT_LT(linesOf(log).size(), 30u) << log;
}

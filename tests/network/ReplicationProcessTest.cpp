// A headless host process and headless client processes on 127.0.0.1: what the host does
// to its entities, every client sees. Each peer is the program replication_peer.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/CharacterKit.h"
#include "support/TempFolder.h"
#include "support/UdpRelay.h"

namespace fs = boost::filesystem;

namespace {

const char* KIT_INIT = "title = 'Kit'\nauthor = 'tests'\ndescription = 'Crates'\nversion = 1\npriority = 1\n";
const std::string KIT_REGISTRATION = std::string(vd::test::BODY_KIT_SCRIPT) + R"(

class Value(ComponentDefinition):
    def getType(self):
        return "value"


def register():
    vardo.game.registerComponent("body", ComponentFactory.create(make))
    import __main__
    __main__.kit_register()
)";
const char* KIT_HUMAN =
    "from core.define import content\nfrom kit.registration import Body, Render\ncontent('human', [Body([Render()])])\n";
const char* KIT_CRATE =
    "from core.define import content\nfrom kit.registration import Render, Value\ncontent('crate', [Render(), Value()])\n";
const char* LOG_CONF = R"(log4cplus.logger.main=INFO, out
log4cplus.additivity.main=false
log4cplus.appender.out=log4cplus::ConsoleAppender
log4cplus.appender.out.ImmediateFlush=true
log4cplus.appender.out.layout=log4cplus::PatternLayout
log4cplus.appender.out.layout.ConversionPattern=log %p %m%n
log4cplus.logger.sfml=WARN, out
log4cplus.additivity.sfml=false
)";

// Every wait of the test is bounded by this; the whole test by a few of them.
constexpr int WAIT_SECONDS = 20;

// The program with its input and output on pipes, in a folder of its own.
class Process {
public:
    Process(std::string name, const fs::path& folder, const std::vector<std::string>& arguments) : name(std::move(name))
    {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "no pipes for " << this->name;
            return;
        }
        std::vector<std::string> words{VD_REPLICATION_PEER};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        const std::string where = folder.string();
        m_pid = fork();
        if (m_pid == 0) {
            // Only calls that are safe between fork and exec.
            if (chdir(where.c_str()) != 0 || dup2(input[0], STDIN_FILENO) < 0 || dup2(output[1], STDOUT_FILENO) < 0 ||
                dup2(output[1], STDERR_FILENO) < 0) {
                _exit(127);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
        fcntl(m_output, F_SETFL, O_NONBLOCK);
    }

    ~Process()
    {
        stop();
        if (m_output >= 0) {
            close(m_output);
        }
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_input < 0 || write(m_input, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            ADD_FAILURE() << "could not write \"" << line << "\" to " << name;
        }
    }

    // Takes in what it wrote so far, without waiting.
    void poll()
    {
        char buffer[4096];
        ssize_t got;
        while (m_output >= 0 && (got = read(m_output, buffer, sizeof(buffer))) > 0) {
            m_pending.append(buffer, static_cast<std::size_t>(got));
        }
        for (std::size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            lines.push_back(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
    }

    bool running()
    {
        if (m_pid <= 0) {
            return false;
        }
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return false;
        }
        return true;
    }

    // Closing its input ends it; one that does not end in time is killed.
    void stop()
    {
        if (m_input >= 0) {
            close(m_input);
            m_input = -1;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (running() && std::chrono::steady_clock::now() < end) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (running()) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        poll();
    }

    // The newest line that starts with the prefix, or "".
    std::string last(const std::string& prefix) const
    {
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->rfind(prefix, 0) == 0) {
                return *line;
            }
        }
        return "";
    }

    std::size_t count(const std::string& part) const
    {
        std::size_t found = 0;
        for (const std::string& line : lines) {
            found += line.find(part) != std::string::npos;
        }
        return found;
    }

    std::string tail() const
    {
        std::ostringstream out;
        for (std::size_t index = lines.size() > 25 ? lines.size() - 25 : 0; index < lines.size(); ++index) {
            out << "  " << lines[index] << "\n";
        }
        return out.str();
    }

    std::string name;
    std::vector<std::string> lines;

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
    std::string m_pending;
};

struct Crate {
    int x = 0;
    int y = 0;
    int value = 0;
};

class ReplicationProcessTest : public testing::Test {
protected:
    Process& start(const std::string& name, const std::vector<std::string>& arguments)
    {
        const fs::path source = fs::path(VD_TEST_DATA_DIR).parent_path().parent_path();
        folder.write(name + "/mods/kit/__init__.py", KIT_INIT);
        folder.write(name + "/mods/kit/registration.py", KIT_REGISTRATION);
        folder.write(name + "/mods/kit/characters/human.ce", KIT_HUMAN);
        folder.write(name + "/mods/kit/things/crate.ce", KIT_CRATE);
        folder.write(name + "/log.conf", LOG_CONF);
        fs::create_directory_symlink(source / "mods" / "core", folder.path() / name / "mods" / "core");
        processes.emplace_back(name, folder.path() / name, arguments);
        return processes.back();
    }

    // Polls every process until `done` holds; a failure naming what did not arrive when
    // the time runs out or the process ends first.
    bool waitFor(Process& process, const std::string& what, const std::function<bool()>& done)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
        for (;;) {
            for (Process& each : processes) {
                each.poll();
            }
            if (done()) {
                return true;
            }
            if (!process.running()) {
                process.poll();
                ADD_FAILURE() << process.name << " ended while waiting for " << what << "; its last lines:\n"
                              << process.tail();
                return false;
            }
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << process.name << ": " << what << " did not arrive within " << WAIT_SECONDS
                              << " s; its last lines:\n"
                              << process.tail();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Sends a command to the host and waits for its answer, a line starting with `answer`.
    std::string ask(const std::string& command, const std::string& answer)
    {
        const std::size_t before = host->lines.size();
        host->send(command);
        std::string found;
        waitFor(*host, "the answer to \"" + command + "\"", [&] {
            for (std::size_t index = before; index < host->lines.size(); ++index) {
                if (host->lines[index].rfind(answer, 0) == 0) {
                    found = host->lines[index];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    std::uint32_t create(int x, int y, int value)
    {
        const std::string answer = ask("create " + std::to_string(x) + " " + std::to_string(y) + " " +
                                           std::to_string(value), "created ");
        const std::uint32_t id = answer.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(answer.substr(8)));
        crates[id] = Crate{x, y, value};
        return id;
    }

    std::string expectedView() const
    {
        std::ostringstream out;
        out << "view";
        for (const auto& [id, crate] : crates) {
            out << ' ' << id << ':' << crate.x << ',' << crate.y << ',' << crate.value;
        }
        return out.str();
    }

    // Every client sees exactly the host's crates.
    bool allSee(const std::vector<Process*>& clients)
    {
        const std::string expected = expectedView();
        for (Process* client : clients) {
            if (!waitFor(*client, "\"" + expected + "\"", [&] { return client->last("view") == expected; })) {
                return false;
            }
        }
        return true;
    }

    Process& join(const std::string& name)
    {
        Process& client = start(name, {"client", port, name});
        waitFor(client, "its own character", [&] { return !client.last("joined ").empty(); });
        return client;
    }

    vd::test::TempFolder folder;
    std::deque<Process> processes;
    Process* host = nullptr;
    std::string port;
    std::map<std::uint32_t, Crate> crates;
};

TEST_F(ReplicationProcessTest, ClientsInProcessesOfTheirOwnFollowTheHost)
{
    host = &start("host", {"host"});
    ASSERT_TRUE(waitFor(*host, "its port", [&] { return !host->last("port ").empty(); }));
    port = host->last("port ").substr(5);

    // The first client is sent a change segment before its full state.
    ASSERT_FALSE(ask("early", "ok early").empty());
    Process& ann = join("ann");
    Process& bob = join("bob");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(ask("players", "players "), "players 2");
    EXPECT_EQ(host->count("sent an early change segment"), 1u);
    EXPECT_EQ(ann.count("waiting for the full state"), 1u);
    EXPECT_EQ(bob.count("waiting for the full state"), 0u);

    // Created, moved, changed.
    const std::uint32_t first = create(100, 200, 1);
    const std::uint32_t second = create(300, 200, 5);
    ASSERT_TRUE(allSee({&ann, &bob}));
    ask("move " + std::to_string(first) + " 400 250", "ok move");
    ask("set " + std::to_string(second) + " 9", "ok set");
    crates[first] = Crate{400, 250, 1};
    crates[second].value = 9;
    ASSERT_TRUE(allSee({&ann, &bob}));

    // A segment whose body is not what it claims costs the clients only itself.
    ask("corrupt", "ok corrupt");
    ASSERT_TRUE(waitFor(ann, "the error of the corrupt segment", [&] {
        for (const std::string& line : ann.lines) {
            if (line.rfind("log ERROR", 0) == 0 && line.find("state segment") != std::string::npos) {
                return true;
            }
        }
        return false;
    }));
    ask("destroy " + std::to_string(first), "ok destroy");
    crates.erase(first);
    ASSERT_TRUE(allSee({&ann, &bob}));

    // Change segments lost on the way are made up by the next ones.
    host->send("drop 2");
    host->send("set " + std::to_string(second) + " 12");
    ask("move " + std::to_string(second) + " 500 260", "ok move");
    crates[second] = Crate{500, 260, 12};
    ASSERT_TRUE(waitFor(*host, "two dropped segments", [&] { return host->count("dropped a change segment") == 2; }));
    ASSERT_TRUE(allSee({&ann, &bob}));

    // A late client starts from the full state and follows.
    Process& cid = join("cid");
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(allSee({&cid}));
    const std::uint32_t third = create(150, 300, 7);
    ASSERT_TRUE(allSee({&ann, &bob, &cid}));

    // The host with one client left still replicates.
    ann.stop();
    bob.stop();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(WAIT_SECONDS);
    bool alone = false;
    while (!alone && std::chrono::steady_clock::now() < end && !HasFailure()) {
        alone = ask("players", "players ") == "players 1";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(alone) << "the host still counts the departed clients:\n" << host->tail();
    ask("move " + std::to_string(second) + " 80 120", "ok move");
    ask("set " + std::to_string(third) + " 70", "ok set");
    crates[second] = Crate{80, 120, 12};
    crates[third].value = 70;
    ASSERT_TRUE(allSee({&cid}));

    EXPECT_TRUE(cid.running());
}

// Behind a link that loses a tenth of the datagrams each way, holds each 50 ms and doubles
// some, clients still end up with the host's crates: lost segments are made up.
TEST_F(ReplicationProcessTest, ClientsBehindALossyLinkHoldTheHostsCratesSoonAfterItStops)
{
    host = &start("host", {"host"});
    ASSERT_TRUE(waitFor(*host, "its port", [&] { return !host->last("port ").empty(); }));
    vd::test::LinkConditions link;
    link.loss = 0.1;
    link.delayMs = 50;
    link.duplicate = 0.01;
    link.seed = 76;
    vd::test::LinkConditions back = link;
    back.seed = 77;
    vd::test::UdpRelay relay(static_cast<std::uint16_t>(std::stoi(host->last("port ").substr(5))), link, back);
    port = std::to_string(relay.port());
    std::vector<Process*> clients;
    for (const char* name : {"ann", "bob", "cid"}) {
        clients.push_back(&join(name));
    }
    ASSERT_FALSE(HasFailure());

    // The host changes on without waiting for anyone: created, moved, changed, destroyed.
    std::vector<std::uint32_t> made;
    for (int index = 0; index < 6; ++index) {
        made.push_back(create(40 * index, 100, index));
    }
    for (int round = 0; round < 3; ++round) {
        for (std::size_t index = 0; index < made.size(); ++index) {
            Crate& crate = crates[made[index]];
            crate.x += 16 * (round + 1);
            crate.y += 8;
            crate.value += 10;
            host->send("move " + std::to_string(made[index]) + " " + std::to_string(crate.x) + " " +
                       std::to_string(crate.y));
            host->send("set " + std::to_string(made[index]) + " " + std::to_string(crate.value));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    for (std::size_t index = 0; index < made.size(); index += 2) {
        host->send("destroy " + std::to_string(made[index]));
        crates.erase(made[index]);
    }
    const std::string stopped = ask("step", "step ");
    ASSERT_FALSE(stopped.empty());
    ASSERT_TRUE(allSee(clients));
    const std::string converged = ask("step", "step ");
    ASSERT_FALSE(converged.empty());
    // A second of play at 15 ms a step.
    EXPECT_LE(std::stoul(converged.substr(5)) - std::stoul(stopped.substr(5)), 67u);
}

}  // namespace

/*
 * Runs package registration, and the whole registration run around it, against a game swapped in
 * for each test. The fixture writes small Python packages into a temporary folder; each register
 * function appends a name to a list in the game's data, which calls() reads back as the order of
 * the run. The interpreter's search path and module table outlive a single test, so set-up and
 * tear-down both adjust the path and forget the packages.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/python.hpp>

#include "support/LogCapture.h"
#include "support/Python.h"
#include "support/ScopedGame.h"
#include "support/TempFolder.h"
#include "vd/core/BasicSystem.h"
#include "vd/core/GameManager.h"
#include "vd/core/Registration.h"
#include "vd/core/TimerSystem.h"
#include "vd/entity/ContentStash.h"
#include "vd/entity/EntityManager.h"
#include "vd/entity/Package.h"
#include "vd/entity/PackageList.h"
#include "vd/foundation/Log.h"

namespace bp = boost::python;
using testing::ElementsAre;
using testing::HasSubstr;
using vd::GameManager;

namespace {

// Top-level module names that forgetPackages drops. A package written under a further name has to
// be added here, or its cached module stays in the interpreter for the next test.
const char* const kPackages[] = {"core", "alpha", "beta", "broken", "bare", "my"};

// A run folder of its own with packages whose registration modules note their calls in
// the game's data, and the folder "mods" first on the search path.
class Registration : public testing::Test {
protected:
    void SetUp() override
    {
        swap.emplace();
        game = swap->get();
        writePackage("core", 0, "calls.append('core')");
        writePackage("alpha", 1, "calls.append('alpha')");
        writePackage("beta", 2, "calls.append('beta')");
        writePackage("broken", 3, "raise RuntimeError('broken package')");
        // The null body leaves out registration.py, which gives a package that can be imported but
        // has nothing to register.
        writePackage("bare", 4, nullptr);
        // The file indexes 'calls' directly instead of using setdefault, so it works only after
        // some package's register has created the list.
        folder.write("mods/alpha/things/rock.ce", "import vardo\nvardo.game.data['calls'].append('rock')\n");
        // Position 0 makes these folders win over any other module of the same name on the path.
        bp::import("sys").attr("path").attr("insert")(0, (folder.path() / "mods").string());
        // A module cached by an earlier test would be returned by import without a look at the new
        // folder.
        forgetPackages();
    }
    void TearDown() override
    {
        bp::import("sys").attr("path").attr("remove")((folder.path() / "mods").string());
        forgetPackages();
        swap.reset();
    }

    // Writes the metadata module and, unless registerBody is null, a registration module. Its
    // register creates the shared list on first use and then runs the body, which is indented as
    // one line; a longer body would have to bring its own indentation.
    void writePackage(const std::string& name, int priority, const char* registerBody)
    {
        std::string module = name.substr(0, name.find('.'));
        folder.write("mods/" + name + "/__init__.py", "title = '" + name + "'\nauthor = 'tests'\n" +
                                                          "description = ''\nversion = 1\npriority = " +
                                                          std::to_string(priority) + "\n");
        if (registerBody) {
            folder.write("mods/" + name + "/registration.py",
                         "import vardo\ndef register():\n    calls = vardo.game.data.setdefault('calls', [])\n    " +
                             std::string(registerBody) + "\n");
        }
    }

    static void forgetPackages()
    {
        bp::object modules = bp::import("sys").attr("modules");
        // The copy into a list is needed because entries are popped inside the loop, and a
        // dictionary must not change size while its live keys are walked.
        bp::list names = bp::list(modules.attr("keys")());
        for (bp::ssize_t i = 0; i < bp::len(names); ++i) {
            std::string name = bp::extract<std::string>(names[i]);
            // Submodules go with their package: "beta.registration" gives the root "beta", and a
            // name without a dot is kept whole because find returns npos.
            std::string root = name.substr(0, name.find('.'));
            for (const char* package : kPackages) {
                if (root == package) {
                    modules.attr("pop")(name);
                }
            }
        }
    }

    // Falls back to an empty list, so a run in which nothing registered gives an empty vector
    // instead of an error.
    std::vector<std::string> calls()
    {
        std::vector<std::string> out;
        bp::object list = game->getData().get("calls", bp::list());
        for (bp::ssize_t i = 0; i < bp::len(list); ++i) {
            out.push_back(bp::extract<std::string>(list[i]));
        }
        return out;
    }

    // Declared first and therefore destroyed last, after the game handle and the swap.
    vd::test::TempFolder folder;
    // Optional so that the swap starts in SetUp and ends in TearDown, not with the fixture's own
    // lifetime.
    std::optional<vd::test::ScopedGame> swap;
    boost::shared_ptr<GameManager> game;
};

}  // namespace

TEST_F(Registration, PackagesRegisterInReverseOfTheCoreLastOrderThenContentEntitiesAreMade)
{
    game->getContentStash()->discover("mods");
    std::vector<std::string> expected;
    for (const auto& package : game->getContentStash()->getPackages()->getOrdered(vd::CorePackageLoading::Last)) {
        // Inserting at the front reverses the order, so the core package, which comes last in it,
        // is expected to register first.
        expected.insert(expected.begin(), package->getName());
    }
    ASSERT_EQ(expected.front(), "core");
    // The packages whose register fails leave no call behind; the content file runs last.
    std::erase(expected, "broken");
    std::erase(expected, "bare");
    expected.push_back("rock");

    vd::test::LogCapture log;
    vd::registration(game);

    EXPECT_EQ(calls(), expected);
    // A package without a registration module has nothing to register: no record. The one
    // whose register raises is named with the place and what follows.
    auto failures = log.find("Failed to register module");
    // Exactly one record: "broken" raises while "bare" stays silent.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, log4cplus::ERROR_LOG_LEVEL);
    EXPECT_THAT(failures[0].file, HasSubstr("Registration"));
    EXPECT_THAT(failures[0].message, HasSubstr("Failed to register module broken.registration of package broken: "
                                               "RuntimeError: broken package (mods/broken/registration.py, line "));
    EXPECT_THAT(failures[0].message, testing::EndsWith("): its register is skipped"));
    EXPECT_TRUE(log.find("bare").empty());
    EXPECT_FALSE(PyErr_Occurred());
}

TEST_F(Registration, FailureWithErrorDisabledLeavesNoErrorPending)
{
    // With the level at FATAL an ERROR record is not written, yet the Python exception still has
    // to be cleared. The level goes back up before the checks so that later tests log again.
    vd::mainLogger().setLogLevel(log4cplus::FATAL_LOG_LEVEL);
    vd::registerPackages({"mods/beta", "mods/broken", "mods/bare"});
    vd::mainLogger().setLogLevel(log4cplus::TRACE_LOG_LEVEL);
    EXPECT_FALSE(PyErr_Occurred());
    EXPECT_EQ(calls(), std::vector<std::string>{"beta"});
}

TEST_F(Registration, FolderWithADotImportsTheStem)
{
    // The package on disk is "my" while the path passed below ends in "my.pack"; the call is noted
    // only if the import uses the part before the dot.
    writePackage("my", 5, "calls.append('my')");
    vd::registerPackages({"mods/my.pack"});
    EXPECT_EQ(calls(), std::vector<std::string>{"my"});
}

TEST_F(Registration, RunsStartFromScratchWithNewSystems)
{
    vd::test::runScript("vardo.game.registerSystem('weather', object())\n");
    vd::registration(game);
    // Holding this handle keeps the old object alive, so its address cannot be reused and the
    // later inequality really means a new timer.
    auto timer = game->getSubsystem("timer");
    std::vector<std::string> names;
    for (const auto& entry : game->getSubsystems()) {
        names.push_back(entry.first);
    }
    EXPECT_FALSE(game->hasSystem("weather"));

    // Listens after the first run, so the single entry in seen comes from the second one.
    bp::dict ns = vd::test::runScript(R"(
seen = []
vardo.game.events["unregistration"].listen(lambda: seen.append(vardo.game.getSubsystem("timer") is not None))
)");
    vd::registration(game);

    EXPECT_EQ(bp::len(ns["seen"]), 1);
    std::vector<std::string> again;
    for (const auto& entry : game->getSubsystems()) {
        again.push_back(entry.first);
    }
    EXPECT_EQ(again, names);
    EXPECT_NE(game->getSubsystem("timer"), timer);
    // A count of one means that the game and the other systems have let go of the old timer; only
    // the local handle is left.
    EXPECT_EQ(timer.use_count(), 1);

    auto entities = game->getEntityManager();
    EXPECT_EQ(entities->getComponentSystem("event"), game->getBasicSystem());
    EXPECT_EQ(entities->getComponentSystem("trigger"), game->getBasicSystem());
    EXPECT_FALSE(entities->getComponentSystem("combat"));
    EXPECT_EQ(entities->getComponentType(2), "event");
    EXPECT_EQ(entities->getComponentType(10), "combat");
}

TEST_F(Registration, ScriptsCallItWithTheGame)
{
    // The script adds a system, runs the registration and reads the flag afterwards, so a false
    // value shows that the run cleared the system while the script was still executing.
    bp::dict ns = vd::test::runScript(R"(
vardo.game.registerSystem('weather', object())
vardo.subsystem.registration(vardo.game)
after = vardo.game.hasSystem('weather')
)");
    EXPECT_FALSE(bp::extract<bool>(ns["after"])());
    EXPECT_TRUE(game->getSubsystem("timer"));
}

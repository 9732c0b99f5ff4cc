// The behaviours every window shows alike, as one table that each host's
// tests run: the headless host, the Qt window, the Win32 window (and, from
// the same text, the web page's browser tests). A host supplies a driver;
// the table says what a user does and what must follow.
#pragma once

#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/headless_host.h"
#include "sim/sim_world.h"

namespace kalvi::test {

// One window on a simulated box, as a host's tests drive it.
class WindowDriver {
public:
    virtual ~WindowDriver() = default;
    // A new window on a new simulated world.
    virtual void Start(const sim::SimOptions& options) = 0;
    // A click on a control as the user makes it (disabled controls take none).
    virtual void Click(int id) = 0;
    // One poll period passes, its tick delivered as the host delivers one.
    virtual void Poll() = 0;
    // The file every file dialog chooses from now on; empty: cancelled.
    virtual void ChooseFile(const std::string& path) = 0;
    // Every message box shown since Start, with its details; each was
    // answered with its first button.
    virtual std::vector<sim::ShownMessage> Messages() = 0;
    virtual bool Checked(int id) = 0;
    virtual bool Shown(int id) = 0;
    virtual bool Enabled(int id) = 0;
    virtual std::string Text(int id) = 0;
    virtual bool Closed() = 0;
    // What the host is, for lines meant for some hosts only: "window" or
    // "browser", and "linux" or "windows".
    virtual std::set<std::string> Tags() const = 0;
};

struct BehaviourStep {
    int line = 0;
    std::set<std::string> only;  // empty: every host
    std::string verb;            // world, click, poll, file, expect
    std::vector<std::string> words;
};

struct Behaviour {
    std::string name;
    std::vector<BehaviourStep> steps;
};

// The table, parsed; a fault in its text fails the parse with the line.
std::vector<Behaviour> WindowBehaviours();

// Runs one behaviour on a fresh window; failures go to the test as
// gtest failures naming the table's line.
void RunBehaviour(const Behaviour& behaviour, WindowDriver& driver);

// How gtest prints a behaviour: its name.
void PrintTo(const Behaviour& behaviour, std::ostream* out);

// For gtest's parameter names: the behaviour's name in letters and digits.
std::string BehaviourTestName(const Behaviour& behaviour);

}  // namespace kalvi::test

// The whole table as tests of Suite, each behaviour on a fresh Driver (a
// WindowDriver that can be made without arguments).
#define KALVI_WINDOW_BEHAVIOURS(Suite, Driver)                                                                   \
    class Suite : public testing::TestWithParam<::kalvi::test::Behaviour> {};                                    \
    TEST_P(Suite, AsEveryWindowDoes) {                                                                           \
        Driver driver;                                                                                           \
        ::kalvi::test::RunBehaviour(GetParam(), driver);                                                         \
    }                                                                                                            \
    INSTANTIATE_TEST_SUITE_P(Table, Suite, testing::ValuesIn(::kalvi::test::WindowBehaviours()),                 \
                             [](const testing::TestParamInfo<::kalvi::test::Behaviour>& info) {                  \
                                 return ::kalvi::test::BehaviourTestName(info.param);                            \
                             })

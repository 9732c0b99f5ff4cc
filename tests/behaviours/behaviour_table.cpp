/*
 * Parses the window behaviour table from built-in text into named cases of steps, then runs one
 * case against a WindowDriver. "world" steps become --sim- options that start the simulated world.
 * Click, poll and file steps then drive the window, and expect steps check it, failing through
 * gtest with the table's line number. A bracketed tag prefix restricts a step to hosts whose Tags
 * share a tag with it.
 */
#include "behaviour_table.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "app/resource_ids.h"
#include "sim/sim_words.h"
#include "../rig.h"

namespace kalvi::test {

// The table's text, built in from window_behaviours.txt.
extern const char* const kWindowBehavioursText;

namespace {

// Maps the table's control names to resource ids. A misspelt name makes at() throw, which fails
// the test.
const std::map<std::string, int>& Controls() {
    static const std::map<std::string, int> controls{
        {"BTN_MIN", IDC_BTN_MIN},         {"BTN_UPDATE", IDC_BTN_UPDATE}, {"BTN_CLOSE", IDC_BTN_CLOSE},
        {"CHK_REPAIR", IDC_CHK_REPAIR},   {"RADIO_BOX", IDC_RADIO_BOX},   {"RADIO_ESC", IDC_RADIO_ESC},
        {"LED_USB_ON", IDC_LED_USB_ON},   {"LED_BOX_ON", IDC_LED_BOX_ON}, {"LED_ESC_ON", IDC_LED_ESC_ON},
        {"LED_USB_OFF", IDC_LED_USB_OFF}, {"LED_BOX_OFF", IDC_LED_BOX_OFF}, {"LED_ESC_OFF", IDC_LED_ESC_OFF},
        {"PROCESS", IDC_PROCESS},         {"VERSION", IDC_VERSION},
    };
    return controls;
}

// Words of a line: blanks part them, double quotes keep a phrase whole.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
        } else if (line[i] == '"') {
            // For `text VERSION "1.2 beta"` the words are text, VERSION and "1.2 beta". An
            // unclosed quote takes the rest of the line.
            const std::size_t end = line.find('"', i + 1);
            words.push_back(line.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1));
            i = end == std::string::npos ? line.size() : end + 1;
        } else {
            std::size_t end = line.find_first_of(" \t", i);
            if (end == std::string::npos) end = line.size();
            words.push_back(line.substr(i, end - i));
            i = end;
        }
    }
    return words;
}

std::string Fixture(const std::string& name) {
    // Builds the fixture through HexBuilder, with identity bytes 0x86, 1, 2 matching those in the
    // test firmware.
    if (name == "box-image") return HexBuilder().Pages({10, 11, 124}).Identity(124, 0x86, 1, 2).Eof().text;
    if (name == "esc-file") {
        HexBuilder b;
        for (unsigned r = 0; r < 40; ++r) {
            std::vector<BYTE> bytes;
            // Forty 16-byte records at addresses r*16, where byte i of record r is r*7+i.
            for (unsigned i = 0; i < 16; ++i) bytes.push_back(static_cast<BYTE>(r * 7 + i));
            b.Data(r * 16, bytes);
        }
        return b.Eof().text;
    }
    if (name == "bad-checksum.hex") {
        std::string line = HexBuilder().Data(0x1400, {1, 2, 3, 4}).text;
        // Toggles the second-to-last character between '0' and '1' so the record's checksum text
        // no longer matches. The end-of-file record is then appended by hand.
        line[line.size() - 2] = line[line.size() - 2] == '0' ? '1' : '0';
        return line + ":00000001FF\n";
    }
    // An unknown fixture name fails the test and yields empty text.
    ADD_FAILURE() << "no fixture " << name;
    return {};
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Whether a condition holds, and what was seen when it does not.
bool Holds(WindowDriver& d, const std::vector<std::string>& c, std::string* seen) {
    const std::string& what = c.at(0);
    auto control = [&](std::size_t i) { return Controls().at(c.at(i)); };
    if (what == "checked") return d.Checked(control(1));
    if (what == "unchecked") return !d.Checked(control(1));
    if (what == "shown") return d.Shown(control(1));
    if (what == "hidden") return !d.Shown(control(1));
    if (what == "enabled") return d.Enabled(control(1));
    if (what == "disabled") return !d.Enabled(control(1));
    if (what == "closed") return d.Closed();
    // "lit" needs the ON control shown and the OFF control hidden; "dark" needs the reverse. Both
    // shown or both hidden satisfies neither.
    if (what == "lit" || what == "dark") {
        const bool on = d.Shown(Controls().at("LED_" + c.at(1) + "_ON"));
        const bool off = d.Shown(Controls().at("LED_" + c.at(1) + "_OFF"));
        return what == "lit" ? on && !off : off && !on;
    }
    if (what == "text") {
        *seen = "the control shows \"" + d.Text(control(1)) + "\"";
        return Contains(d.Text(control(1)), c.at(2));
    }
    // Every remaining condition inspects messages, and seen lists them all for the failure text.
    const auto messages = d.Messages();
    std::string all;
    for (const auto& m : messages) all += "\n  \"" + m.text + "\" (details \"" + m.details + "\")";
    *seen = messages.empty() ? "no message" : "messages:" + all;
    if (what == "no-message") return messages.empty();
    for (const auto& m : messages)
        if (Contains(what == "message" ? m.text : m.details, c.at(1))) return true;
    return false;
}

bool ForThisHost(const BehaviourStep& step, const std::set<std::string>& tags) {
    // Empty only means every host. Otherwise any shared tag admits the step.
    if (step.only.empty()) return true;
    for (const auto& t : step.only)
        if (tags.count(t)) return true;
    return false;
}

}  // namespace

std::vector<Behaviour> WindowBehaviours() {
    static const std::set<std::string> verbs{"world", "click", "poll", "file", "expect", "expect-now"};
    std::vector<Behaviour> table;
    std::istringstream in(kWindowBehavioursText);
    std::string line;
    // Counts every line, including blank lines and comments, so failures name the real file line.
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#') continue;
        line = line.substr(start);
        // "case <name>" opens a new behaviour, and the steps that follow belong to it.
        if (line.rfind("case ", 0) == 0) {
            table.push_back({line.substr(5), {}});
            continue;
        }
        BehaviourStep step;
        step.line = number;
        if (line[0] == '[') {
            const std::size_t end = line.find(']');
            // "[linux window] click X" limits the step to hosts tagged linux or window.
            for (const auto& t : Words(line.substr(1, end - 1))) step.only.insert(t);
            line = line.substr(end + 1);
        }
        auto words = Words(line);
        // A step before any case, or one with an unknown verb, fails the parse and is skipped.
        if (table.empty() || words.empty() || !verbs.count(words[0])) {
            ADD_FAILURE() << "window_behaviours.txt:" << number << ": cannot read \"" << line << "\"";
            continue;
        }
        step.verb = words[0];
        step.words.assign(words.begin() + 1, words.end());
        table.back().steps.push_back(std::move(step));
    }
    return table;
}

void RunBehaviour(const Behaviour& behaviour, WindowDriver& driver) {
    sim::SimOptions options;
    std::vector<std::string> simWords;
    // World steps are collected from anywhere in the case, ignoring tags, before the window
    // starts. For example, "world x" becomes "--sim-x".
    for (const auto& step : behaviour.steps)
        if (step.verb == "world")
            for (const auto& w : step.words) simWords.push_back("--sim-" + w);
    std::string dumpDir, error;
    // On failure ASSERT_TRUE returns from this function, so nothing is run.
    ASSERT_TRUE(sim::ParseSimWords(simWords, &options, &dumpDir, &error)) << error;
    driver.Start(options);
    // Keeps each chosen fixture file alive until the behaviour ends, since the window may read the
    // path later.
    std::vector<std::unique_ptr<TempFile>> files;
    const auto tags = driver.Tags();
    for (const auto& step : behaviour.steps) {
        if (!ForThisHost(step, tags) || step.verb == "world") continue;
        SCOPED_TRACE("window_behaviours.txt:" + std::to_string(step.line) + ": " + step.verb);
        if (step.verb == "click") {
            driver.Click(Controls().at(step.words.at(0)));
        } else if (step.verb == "poll") {
            for (int i = std::stoi(step.words.at(0)); i > 0; --i) driver.Poll();
        } else if (step.verb == "file") {
            const std::string& name = step.words.at(0);
            if (name == "none") {
                driver.ChooseFile("");
            } else {
                const std::size_t dot = name.rfind('.');
                // The built fixtures get .hex and .qx. Other names keep their own suffix, so
                // bad-checksum.hex gets .hex.
                const std::string suffix = name == "box-image" ? ".hex" : name == "esc-file" ? ".qx" : name.substr(dot);
                files.push_back(std::make_unique<TempFile>(Fixture(name), suffix));
                driver.ChooseFile(files.back()->path());
            }
        } else {
            std::string seen;
            bool held = Holds(driver, step.words, &seen);
            // An "expect" step gets up to three extra polls to come true, stopping early if the
            // window closes. "expect-now" is checked once.
            for (int polls = 0; !held && step.verb == "expect" && polls < 3 && !driver.Closed(); ++polls) {
                driver.Poll();
                held = Holds(driver, step.words, &seen);
            }
            std::string condition;
            for (const auto& w : step.words) condition += " " + w;
            EXPECT_TRUE(held) << behaviour.name << ": expected" << condition << "; " << seen;
        }
    }
}

// gtest uses this when printing a parameter, so failures show the behaviour's quoted name.
void PrintTo(const Behaviour& behaviour, std::ostream* out) { *out << '"' << behaviour.name << '"'; }

std::string BehaviourTestName(const Behaviour& behaviour) {
    std::string name;
    bool upper = true;
    for (char c : behaviour.name) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            // "click Update, then wait" becomes "ClickUpdateThenWait". Each letter after a
            // non-alphanumeric is capitalised and the non-alphanumerics are dropped, because gtest
            // names allow only letters, digits and underscores.
            name += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return name;
}

}  // namespace kalvi::test

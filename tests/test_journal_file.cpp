// The journal's file as the platform keeps it: read back from the folder it
// was written to, whatever the user's folder is called. Profile folders
// outside ASCII (C:\Users\Jürgen, a Chinese user name) are where many users
// keep it, and on Windows a narrow path is taken in the ANSI code page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/journal.h"
#include "rig.h"

#ifdef _WIN32
#include "platform/win32/wide.h"
#endif

namespace kalvi::test {
namespace {

// Points the variable that places the journal (LOCALAPPDATA on Windows,
// XDG_STATE_HOME elsewhere) at folder for one test.
class JournalIn {
public:
    explicit JournalIn(const std::string& folder) {
#ifdef _WIN32
        const wchar_t* old = _wgetenv(kVariable);
        m_old = old != nullptr ? old : L"";
        _wputenv_s(kVariable, win32::Widen(folder).c_str());
#else
        const char* old = std::getenv(kVariable);
        m_old = old != nullptr ? old : "";
        setenv(kVariable, folder.c_str(), 1);
#endif
    }
    ~JournalIn() {
#ifdef _WIN32
        _wputenv_s(kVariable, m_old.c_str());
#else
        setenv(kVariable, m_old.c_str(), 1);
#endif
    }

private:
#ifdef _WIN32
    static constexpr const wchar_t* kVariable = L"LOCALAPPDATA";
    std::wstring m_old;
#else
    static constexpr const char* kVariable = "XDG_STATE_HOME";
    std::string m_old;
#endif
};

JournalRecord Record(const std::string& path, const char* result) {
    JournalRecord record;
    record.time = "2024-05-01T12:34:56Z";
    record.target = JOURNAL_TARGET_BOX;
    record.path = path;
    record.size = 100;
    record.result = result;
    return record;
}

TEST(JournalFile, WhatIsWrittenIsReadBackFromAFolderOfAnyName) {
    const struct {
        const char* what;
        const char* folder;
    } cases[] = {
        {"plain", "state"},
        {"Latin letters with accents", "Jürgen"},
        {"Chinese", "张伟"},
        {"both, two levels", "Jürgen/固件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const JournalIn here(dir.PathOf(c.folder));
        const std::string path = JournalPath();
        ASSERT_EQ(path.rfind(dir.PathOf(c.folder), 0), 0u) << path;

        // No journal yet is no problem.
        JournalReading before = ReadJournal(path, 0);
        EXPECT_TRUE(before.missing);
        EXPECT_EQ(before.problem, "");

        std::string why;
        ASSERT_TRUE(AppendToJournal(Record("C:/固件/first.hex", JOURNAL_FAILED), &why)) << why;
        ASSERT_TRUE(AppendToJournal(Record("C:/固件/second.hex", JOURNAL_SUCCESS), &why)) << why;
        const JournalReading reading = ReadJournal(path, 0);
        EXPECT_FALSE(reading.missing);
        EXPECT_EQ(reading.problem, "");
        EXPECT_EQ(reading.skipped, 0u);
        ASSERT_EQ(reading.records.size(), 2u);
        EXPECT_EQ(reading.records[0].path, "C:/固件/second.hex");
        EXPECT_EQ(reading.records[0].result, JOURNAL_SUCCESS);
        EXPECT_EQ(reading.records[1].path, "C:/固件/first.hex");
    }
}

// Something there that is not a file is a problem to report, not an empty
// journal.
TEST(JournalFile, AFolderInPlaceOfTheJournalIsAProblemNotAMissingJournal) {
    TempDir dir;
    const JournalIn here(dir.PathOf("Jürgen"));
    std::string why;
    ASSERT_TRUE(AppendToJournal(Record("a.hex", JOURNAL_SUCCESS), &why)) << why;
    const std::string path = JournalPath();
    // The journal's own folder, made by the append.
    const std::string folder = path.substr(0, path.find_last_of("/\\"));
    const JournalReading reading = ReadJournal(folder, 0);
    EXPECT_FALSE(reading.missing);
    EXPECT_NE(reading.problem.find("Jürgen"), std::string::npos) << reading.problem;
    EXPECT_TRUE(reading.records.empty());
    EXPECT_EQ(ReadJournal(path, 0).records.size(), 1u);
}

}  // namespace
}  // namespace kalvi::test

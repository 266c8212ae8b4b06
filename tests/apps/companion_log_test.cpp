/*
 * Tests how the host reads what a companion wrote to its log. ReadCompanionLogNews splits a piece
 * of log text into the closing note and a short quoted tail. CompanionLog applies it to whatever
 * the file gained after the object was made. The note is a whole line of the form "[the program …
 * ended …]", and its text from "ended" up to the bracket becomes `ended`. The tail holds at most
 * the last four non-blank lines, with carriage returns dropped and a long tail cut at its front.
 * NewsSinceStart turns both into a clause that starts with "; " and names the file, or gives an
 * empty string when nothing new was written.
 */
#include "apps/host/companion_log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/case_label.h"
#include "tests/support/scratch_folder.h"

namespace {

using apps::CompanionLogNews;

struct NewsCase : testing_support::LabelledCase {
    std::string added;
    const char* ended;
    std::string last_lines;
};

class CompanionLogNewsTest : public ::testing::TestWithParam<NewsCase> {};

TEST_P(CompanionLogNewsTest, TellsTheEndNoteApartAndQuotesABoundedTail) {
    const CompanionLogNews news = apps::ReadCompanionLogNews(GetParam().added);
    EXPECT_EQ(news.ended, GetParam().ended);
    EXPECT_EQ(news.last_lines, GetParam().last_lines);
    // The tail may go beyond kQuotedCompanionBytes only by the three-byte "..." that marks a cut.
    EXPECT_LE(news.last_lines.size(), apps::kQuotedCompanionBytes + 3);
}

const std::string kTraceback =
    "Traceback (most recent call last):\n  File \"/dev/fd/3\", line 2, in <module>\n"
    "ModuleNotFoundError: No module named 'numpy'\n";
const std::string kNote = "[the program plugins/VantorQuillet/Quillet.exe ended 0.1 s after it started, with exit status 1]\n";

// In LongLineCutAtTheFront, 400 bytes leave "..." and the final 300. In CutAtALetterBoundary, the
// last 300 of 600 bytes begin on the second byte of the two-byte letter, so the quote skips it and
// holds only the 299 y's.
INSTANTIATE_TEST_SUITE_P(
    Logs, CompanionLogNewsTest,
    ::testing::Values(
        NewsCase{"ModuleMissing", kTraceback + kNote, "ended 0.1 s after it started, with exit status 1",
                 "Traceback (most recent call last):\n  File \"/dev/fd/3\", line 2, in <module>\n"
                 "ModuleNotFoundError: No module named 'numpy'"},
        NewsCase{"NoNote", "writing frames\n", "", "writing frames"},
        NewsCase{"OnlyTheNote", kNote, "ended 0.1 s after it started, with exit status 1", ""},
        NewsCase{"LastFourLines", "1\n2\n3\n4\n5\n6", "", "3\n4\n5\n6"},
        NewsCase{"BlankLinesAndCarriageReturnsLeftOut", "a\r\n\n   \nb\r\n", "", "a\nb"},
        // A line of the companion's own that only begins like the note is the companion's.
        NewsCase{"NotANote", "[the program said hello\n", "", "[the program said hello"},
        NewsCase{"LongLineCutAtTheFront", std::string(400, 'x') + "\n", "", "..." + std::string(300, 'x')},
        // Cut inside a two-byte letter: the quote starts at the next whole one.
        NewsCase{"CutAtALetterBoundary", std::string(299, 'x') + "\xC3\xA9" + std::string(299, 'y') + "\n", "",
                 "..." + std::string(299, 'y')}),
    testing_support::CaseLabel());

TEST(CompanionLogTest, QuotesOnlyWhatWasWrittenSinceTheStartAndNamesTheFile) {
    const testing_support::ScratchFolder folder;
    const std::filesystem::path log = folder / "companion.log";
    // This text is in the file before the CompanionLog exists, so it must never be quoted.
    testing_support::ScratchFolder::Write(log, "an earlier run\n");
    const apps::CompanionLog companion_log(log.string());
    // The file has gained nothing since construction, so there is nothing to report.
    EXPECT_EQ(companion_log.NewsSinceStart(), "") << "nothing written yet";
    std::ofstream(log, std::ios::app) << kTraceback << kNote;
    // The note becomes "it ended …" and is left out of the quoted tail; quotes and newlines inside
    // the tail stay as written.
    EXPECT_EQ(companion_log.NewsSinceStart(),
              "; it ended 0.1 s after it started, with exit status 1; the last lines of " + log.string() +
                  ": \"Traceback (most recent call last):\n  File \"/dev/fd/3\", line 2, in <module>\n"
                  "ModuleNotFoundError: No module named 'numpy'\"");
}

TEST(CompanionLogTest, AFileMadeAfterTheStartIsReadWhole) {
    const testing_support::ScratchFolder folder;
    const std::filesystem::path log = folder / "companion.log";
    // The log does not exist yet when the object is made, so the whole file written later counts
    // as new.
    const apps::CompanionLog companion_log(log.string());
    testing_support::ScratchFolder::Write(log, "first words\n");
    EXPECT_EQ(companion_log.NewsSinceStart(), "; the last lines of " + log.string() + ": \"first words\"");
}

TEST(CompanionLogTest, ALongLogIsReadFromItsEndAndAHalfLineIsLeftOut) {
    const testing_support::ScratchFolder folder;
    const std::filesystem::path log = folder / "companion.log";
    const apps::CompanionLog companion_log(log.string());
    std::string text;
    // 1000 lines are too long to read whole: the read begins near the end, the partial line it
    // lands in is dropped, and the last four whole lines, 996 to 999, are quoted.
    for (int line = 0; line < 1000; ++line) text += "line " + std::to_string(line) + "\n";
    testing_support::ScratchFolder::Write(log, text);
    EXPECT_EQ(companion_log.NewsSinceStart(),
              "; the last lines of " + log.string() + ": \"line 996\nline 997\nline 998\nline 999\"");
}

TEST(CompanionLogTest, ALinkAtTheNameIsNotFollowed) {
    const testing_support::ScratchFolder folder;
    const std::filesystem::path log = folder / "companion.log";
    const apps::CompanionLog companion_log(log.string());
    testing_support::ScratchFolder::Write(folder / "elsewhere.txt", "not the companion's\n");
    // The link appears after construction and points at another file; the reader must report
    // nothing rather than quote the file it points at.
    std::filesystem::create_symlink(folder / "elsewhere.txt", log);
    EXPECT_EQ(companion_log.NewsSinceStart(), "");
}

}  // namespace

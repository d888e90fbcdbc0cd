// The default message sink, the log file and the OpenGL error reports.
#include "core/program/LM_Main.h"
#include "core/gl/LM_OpenGL.h"
#include "platform/LP_MessageBox.h"

#include <gtest/gtest.h>

#include "support/LM_FakeGL.h"
#include "support/LM_TempDir.h"
#include "support/LM_TestHost.h"
#include "support/TestSupport.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa". Most callers pass "\n", which gives the number of finished lines.
int CountOf(const std::string& Hay, const std::string& Needle) {
    int N = 0;
    for (size_t P = Hay.find(Needle); P != std::string::npos; P = Hay.find(Needle, P + 1)) ++N;
    return N;
}

// Lives outside the fixture because the host writes it and the tests read it; SetUp clears it, or
// a test would see the boxes of the one before.
std::vector<std::string> GUIBoxes;
// The GUI's boxes as the host shows them, recorded.
struct TBoxHost : TProgramHost {
    // Each box becomes one string, so a test can compare kind, caption and text at once: MK_Error
    // with "Error" and "gui" is kept as "4|Error|gui".
    void GUIMessageBox(uint32_t Kind, const std::string& Caption, const std::string& Text) override {
        GUIBoxes.push_back(std::to_string(Kind) + "|" + Caption + "|" + Text);
    }
};

class SinkTest : public ::testing::Test {
protected:
    // Non-interactive mode comes first so that no system box can wait for a click. The real
    // DefaultMessageSink is installed, so each ReportMessage goes through the log, the standard
    // error output and the boxes.
    void SetUp() override {
        PlatSetNonInteractive(true);
        fs::create_directories(Dir / "user");
        ResetLog();
        SetLogPath((Dir / "kelmora.log").string());
        MessageSink = DefaultMessageSink;
        GUIBoxes.clear();
    }
    // Runs before the fixture's members are destroyed, so the sink and the log path are given up
    // while the temporary folder and the host still exist.
    void TearDown() override {
        MessageSink = nullptr;
        SetLogPath("");
        ResetLog();
    }
    TTempDir Temp{"lm_sink"};
    // Initialised from Temp, so it must stay declared after it.
    const fs::path Dir = Temp.Folder();
    TBoxHost BoxHost;
    // Declared after BoxHost, so it is destroyed before the host it refers to.
    TScopedHost Installed{BoxHost};
};

TEST_F(SinkTest, LineIsCaptionSeparatorText) {
    ReportMessage(MK_LogOnly, "Data error", "Bad chunk.");
    // An empty caption does not drop the separator; the line then starts with ": ".
    ReportMessage(MK_LogOnly, "", "No caption.");
    EXPECT_EQ(ReadFileText(Dir / "kelmora.log"), "Data error: Bad chunk.\n: No caption.\n");
}

TEST_F(SinkTest, LogMovesToUserFolderKeepingEarlierLines) {
    ReportMessage(MK_LogOnly, "Early", "before the project");
    SetLogPath((Dir / "user" / "Kelmora.log").string());
    // Setting the path writes nothing by itself. The next message writes the whole text so far to
    // the new file, which is why "Early" ends up in both files and the old one stays as it was.
    EXPECT_FALSE(fs::exists(Dir / "user" / "Kelmora.log")) << "written on the next message";
    ReportMessage(MK_LogOnly, "Late", "after the project");
    EXPECT_EQ(ReadFileText(Dir / "user" / "Kelmora.log"), "Early: before the project\nLate: after the project\n");
    EXPECT_EQ(ReadFileText(Dir / "kelmora.log"), "Early: before the project\n");
}

TEST_F(SinkTest, LogFileIsCompleteAfterEveryLine) {
    for (int I = 0; I < 5; ++I) {
        ReportMessage(MK_LogOnly, "N", std::to_string(I));
        // The file is read back between messages, so each line must have reached it by the time
        // ReportMessage returns; a buffered write would leave the count behind I + 1.
        EXPECT_EQ(CountOf(ReadFileText(Dir / "kelmora.log"), "\n"), I + 1);
    }
}

TEST_F(SinkTest, RepeatedLineIsWrittenOnceAndCounted) {
    // The first of the five is written and the other four are only counted. The count comes out
    // when a different line arrives, so "other" is needed to make it appear.
    for (int I = 0; I < 5; ++I) ReportMessage(MK_LogOnly, "GL", "same");
    ReportMessage(MK_LogOnly, "GL", "other");
    EXPECT_EQ(ReadFileText(Dir / "kelmora.log"),
              "GL: same\n: The last message was repeated 4 more times.\nGL: other\n");
}

TEST_F(SinkTest, BoxesByKind) {
    // The tests compare with the count at the start, as earlier tests in the same process may have
    // raised it.
    int Before = PlatSuppressedBoxCount();
    // The kind is part of the text so that no two lines are equal; equal ones would be folded into
    // a repeat count and spoil the total below.
    for (uint32_t Kind : {0u, 1u, 2u, 3u, 8u, 9u}) ReportMessage(Kind, "C", "log only " + std::to_string(Kind));
    EXPECT_TRUE(GUIBoxes.empty());
    EXPECT_EQ(PlatSuppressedBoxCount(), Before);
    ReportMessage(MK_Error, "Error", "gui");
    ReportMessage(MK_BoxError, "Data error", "gui too");
    EXPECT_EQ(GUIBoxes, (std::vector<std::string>{"4|Error|gui", "5|Data error|gui too"}));
    ReportMessage(MK_Critical, "Critical failure", "system");
    ReportMessage(MK_Warning, "Warning", "system");
    EXPECT_EQ(PlatSuppressedBoxCount(), Before + 2) << "system boxes are only logged when nobody can click them";
    // Six log-only lines, two GUI boxes and two system boxes make ten: showing a box never
    // replaces the log line.
    EXPECT_EQ(CountOf(GetLogText(), "\n"), 10);
}

TEST_F(SinkTest, BoxKindsAlsoGoToStandardError) {
    ::testing::internal::CaptureStderr();
    for (uint32_t Kind : {0u, 2u, 3u, 8u, 9u}) ReportMessage(Kind, "C", "log only " + std::to_string(Kind));
    ReportMessage(MK_Error, "Error", "gui");
    ReportMessage(MK_BoxError, "Data error", "gui too");
    ReportMessage(MK_Critical, "Critical failure", "system");
    ReportMessage(MK_Warning, "Warning", "system");
    ReportMessage(MK_Warning, "Warning", "system");   // repeated: counted in the log, not printed again
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error: gui\nData error: gui too\nCritical failure: system\nWarning: system\n");
    // Searching for two adjacent lines checks the order in the log as well as the presence of the
    // box kind.
    EXPECT_NE(GetLogText().find("C: log only 9\nError: gui\n"), std::string::npos) << "and they are logged as before";
}

TEST_F(SinkTest, BytesThatAreNotTextReachTheLogAndTheTerminalEscaped) {
    // Valid UTF-8, tabs and line ends pass unchanged; other control characters and each byte of a
    // malformed sequence become \xNN, so "\r" prints as \x0D. The StrayBytes literal is split
    // before "b" because a hex escape would otherwise take that letter as another digit.
    const struct { const char* Name; std::string Raw, Printed; } Cases[] = {
        {"Ascii", "Resource.lpk: row 3", "Resource.lpk: row 3"},
        {"LineEndAndTab", "one\ttwo\nthree", "one\ttwo\nthree"},
        {"Utf8", "D\xC3\xA4mon \xE2\x82\xAC \xF0\x9F\x8E\xAE", "D\xC3\xA4mon \xE2\x82\xAC \xF0\x9F\x8E\xAE"},
        {"StrayBytes", "a\xFF\xFE" "b", "a\\xFF\\xFEb"},
        {"Latin1", "caf\xE9.wav", "caf\\xE9.wav"},
        {"CutSequence", "x\xE2\x82", "x\\xE2\\x82"},
        {"Overlong", "\xC0\xAF", "\\xC0\\xAF"},
        {"Surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"BeyondUnicode", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"TerminalControl", "\x1B[2Jgone\x7F\r", "\\x1B[2Jgone\\x7F\\x0D"},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        EXPECT_EQ(PrintableText(C.Raw), C.Printed);
        // The file is compared as a whole, so each case has to start with an empty log.
        ResetLog();
        SetLogPath((Dir / "kelmora.log").string());
        ::testing::internal::CaptureStderr();
        // The caption carries a bad byte as well, to show that it is escaped like the text.
        ReportMessage(MK_Error, "Data \xFFPackage", C.Raw);
        const std::string Line = "Data \\xFFPackage: " + C.Printed + "\n";
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), Line);
        EXPECT_EQ(ReadFileText(Dir / "kelmora.log"), Line);
        // The boxes are not cleared between cases, so only the last one belongs to this case.
        EXPECT_EQ(GUIBoxes.back(), "4|Data \\xFFPackage|" + C.Printed) << "the box says the same";
    }
}

TEST_F(SinkTest, LinesTheLogFileCannotTakeGoToStandardError) {
    // A log file in a folder that does not exist: neither the file nor (non-interactive) a box
    // works. Standard error is told once where the log did not go, and why.
    const std::string Nowhere = (Dir / "no" / "such" / "folder" / "kelmora.log").string();
    SetLogPath(Nowhere);
    ::testing::internal::CaptureStderr();
    // A log-only kind is normally not printed. It is here because the file cannot take it, and the
    // notice about the path comes before it.
    ReportMessage(MK_LogOnly, "Late", "nowhere else to go");
    // Has two reasons to be printed, its kind and the failed log, but must appear once; the notice
    // is not repeated either.
    ReportMessage(MK_Critical, "Critical failure", "once");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "The log cannot be written to " + Nowhere + " (No such file or directory); it goes to standard error only.\n"
              "Late: nowhere else to go\nCritical failure: once\n");
    EXPECT_NE(GetLogText().find("Late: nowhere else to go\n"), std::string::npos) << "the text stays in memory";
    // Once the log works again it takes the lines, and standard error is quiet for log-only kinds.
    SetLogPath((Dir / "kelmora.log").string());
    ::testing::internal::CaptureStderr();
    ReportMessage(MK_LogOnly, "Later", "in the file");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The line reported while the log failed was kept in memory and is written to the new file
    // along with the later one.
    EXPECT_NE(ReadFileText(Dir / "kelmora.log").find("Late: nowhere else to go\n"), std::string::npos);
}

TEST_F(SinkTest, BoxesFromOtherThreadsWaitForTheMainThread) {
    std::thread T([] { ReportMessage(MK_Error, "Worker", "from a job"); });
    // After the join the report is complete, so an empty box list means the box was held back and
    // not merely late.
    T.join();
    EXPECT_TRUE(GUIBoxes.empty()) << "a GUI box is never opened off the main thread";
    EXPECT_NE(GetLogText().find("Worker: from a job"), std::string::npos) << "but the line is logged at once";
    ShowPendingBoxes();
    EXPECT_EQ(GUIBoxes, (std::vector<std::string>{"4|Worker|from a job"}));
}

TEST_F(SinkTest, ManyThreadsReportingLoseNoLine) {
    constexpr int Threads = 4, Each = 500;
    std::vector<std::thread> Pool;
    for (int T = 0; T < Threads; ++T)
        Pool.emplace_back([T] {
            // Caption and number together make each line unique. Equal neighbours would be folded
            // into a repeat count and the file would hold fewer than 4 * 500 = 2000 lines.
            for (int I = 0; I < Each; ++I) ReportMessage(MK_LogOnly, "T" + std::to_string(T), std::to_string(I));
        });
    for (auto& T : Pool) T.join();
    std::string File = ReadFileText(Dir / "kelmora.log");
    EXPECT_EQ(CountOf(File, "\n"), Threads * Each);
    // The lines of different threads may mix in any order, but the file and the text in memory
    // must agree on that order.
    EXPECT_EQ(File, GetLogText());
}

// -- OpenGL errors --------------------------------------------------------------------------------

class GLErrorTest : public SinkTest {
protected:
    void SetUp() override {
        SinkTest::SetUp();
        FakeGL::Install();
        // The last error is remembered between calls; without the reset an error left by an
        // earlier test could silence the first one here.
        ResetLastGLError();
    }
    void TearDown() override {
        ClearGLProcs();
        SinkTest::TearDown();
    }
};

TEST_F(GLErrorTest, SameErrorIsReportedOnceUntilAnotherComes) {
    // Each check takes one error. 0x502 is logged as 1282, its repeat is silent, 0x501 is logged
    // as 1281, and 0x502 is logged again because it now differs from the last: three lines from
    // four calls.
    FakeGL::Errors = {0x502, 0x502, 0x501, 0x502};
    for (int I = 0; I < 4; ++I) CheckGLError("Frame completion");
    EXPECT_EQ(GetLogText(),
              "OpenGL: Frame completion: 1282\nOpenGL: Frame completion: 1281\nOpenGL: Frame completion: 1282\n");
}

TEST_F(GLErrorTest, FramebufferStatusTexts) {
    // 0x8CD5 must log nothing, and 0x1234, which has no text of its own, falls through to the
    // general message.
    struct { GLenum Status; const char* Line; } Cases[] = {
        {0x8CD5, ""},
        {0x8CD6, "Shadow: Error: Framebuffer INCOMPLETE_ATTACHMENT.\n"},
        {0x8CDA, "Shadow: Error: Framebuffer INCOMPLETE_FORMATS.\n"},
        {0x8CDD, "Shadow: Error: Framebuffer object unsupported.\n"},
        {0x8CDE, "Shadow: Error: Framebuffer STATUS_ERROR.\n"},
        {0x1234, "Shadow: Error: Framebuffer object error.\n"},
    };
    for (auto C : Cases) {
        ResetLog();
        FakeGL::FramebufferStatus = C.Status;
        CheckFramebufferStatus("Shadow");
        EXPECT_EQ(GetLogText(), C.Line) << std::hex << C.Status;
    }
}

TEST_F(GLErrorTest, InvalidFramebufferOperationReportsTheStatus) {
    FakeGL::FramebufferStatus = 0x8CD7;
    FakeGL::Errors = {GL_INVALID_FRAMEBUFFER_OPERATION};
    CheckGLError("Bloom");
    // For this error the framebuffer's status text takes the place of the usual "OpenGL:" line
    // with the number.
    EXPECT_EQ(GetLogText(), "Bloom: Error: Framebuffer MISSING_ATTACHMENT.\n");
}

}  // namespace

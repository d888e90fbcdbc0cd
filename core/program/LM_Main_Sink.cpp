// The default message sink and the log. Any thread may report: the log is guarded by LogMtx, and
// message boxes asked for by other threads wait in PendingBoxes until the main thread's frame
// step shows them (boxes belong to the main thread and its GUI).
//
// The log file always holds every line of the run: when its path changes (once the project is
// known) the whole text is written to the new file, after that each line is appended and flushed,
// so a crash never leaves it short. A line repeated back to back is written once and counted.
//
// Standard error gets every message that would show a box (kinds 4 to 7), so a player who started
// the game from a terminal sees why it stopped even where no box can be shown; and any line the
// log file could not take (no path yet, or the file cannot be written), so no text is lost.
#include "core/program/LM_Main.h"

#include "core/base/LM_Host.h"
#include "core/gl/LM_OpenGL.h"
#include "core/base/LM_MessageText.h"
#include "platform/LP_MessageBox.h"
#include "platform/LP_System.h"
#include "platform/LP_Window.h"

#include <cstdio>
#include <mutex>
#include <thread>


namespace {

struct TPendingBox {
    uint32_t Kind;
    std::string Caption, Text;
};

std::mutex LogMtx;            // guards every log variable below
std::string LogText;          // the whole run, kept in memory
std::string LogPath;
std::FILE* LogFile = nullptr; // open on LogPath once the first line went there
bool LogRefusalSaid = false;  // standard error was told that LogPath cannot be written
std::string LastLine;
int RepeatCount = 0;

std::mutex PendingBoxesMtx;   // guards PendingBoxes
std::vector<TPendingBox> PendingBoxes;

GLenum LastGLError = 0;

void WriteToStdErr(const std::string& Line) {
    std::fwrite(Line.data(), 1, Line.size(), stderr);
    std::fflush(stderr);
}

// True when the line reached the log file.
bool WriteToFile(const std::string& Line) {
    if (LogPath.empty()) return false;
    if (!LogFile) {
        // A new path: the file gets everything logged so far, this line included.
        LogFile = std::fopen(LogPath.c_str(), "wb");
        if (!LogFile) {
            // The text stays in memory and each line goes to standard error; the next line tries
            // the file again. Said once, so the player knows where the log went.
            if (!LogRefusalSaid) {
                LogRefusalSaid = true;
                WriteToStdErr("The log cannot be written to " + LogPath + " (" + PlatLastErrorText() +
                              "); it goes to standard error only.\n");
            }
            return false;
        }
        std::fwrite(LogText.data(), 1, LogText.size(), LogFile);
    } else {
        std::fwrite(Line.data(), 1, Line.size(), LogFile);
    }
    return std::fflush(LogFile) == 0 && !std::ferror(LogFile);
}

// Logs the line; it also goes to standard error when ToStdErr is set or the log file did not take
// it. A line repeated back to back is only counted.
void AppendLine(std::string Line, bool ToStdErr) {
    std::scoped_lock Lock(LogMtx);
    if (Line == LastLine) {
        ++RepeatCount;
        return;
    }
    if (RepeatCount > 0) {
        std::string Note = ": The last message was repeated " + std::to_string(RepeatCount) + " more times.\n";
        LogText += Note;
        if (!WriteToFile(Note)) WriteToStdErr(Note);
        RepeatCount = 0;
    }
    LastLine = Line;
    Line += '\n';
    LogText += Line;
    if (!WriteToFile(Line) || ToStdErr) WriteToStdErr(Line);
}

void ShowBox(const TPendingBox& Box) {
    switch (Box.Kind) {
        case MK_Error:
        case MK_BoxError:
            Host().GUIMessageBox(Box.Kind, Box.Caption, Box.Text);
            break;
        case MK_Critical: SystemMessageBox(true, Box.Caption, Box.Text); break;
        case MK_Warning: SystemMessageBox(false, Box.Caption, Box.Text); break;
        default: break;
    }
}

}  // namespace

void DefaultMessageSink(uint32_t Kind, const std::string& RawCaption, const std::string& RawText) {
    // What a file said goes to the terminal and the log as text, whatever bytes it held.
    const std::string Caption = PrintableText(RawCaption), Text = PrintableText(RawText);
    const bool ShowsBox = Kind >= MK_Error && Kind <= MK_Warning;
    AppendLine(Caption + ": " + Text, ShowsBox);
    if (!ShowsBox) return;
    TPendingBox Box{Kind, Caption, Text};
    if (IsMainThread()) {
        ShowBox(Box);
    } else {
        std::scoped_lock Lock(PendingBoxesMtx);
        PendingBoxes.push_back(std::move(Box));
    }
}

void ShowPendingBoxes() {
    std::vector<TPendingBox> Boxes;
    {
        std::scoped_lock Lock(PendingBoxesMtx);
        Boxes.swap(PendingBoxes);
    }
    for (const TPendingBox& Box : Boxes) ShowBox(Box);
}

void SetLogPath(const std::string& Path) {
    std::scoped_lock Lock(LogMtx);
    if (Path == LogPath) return;
    if (LogFile) std::fclose(LogFile);
    LogFile = nullptr;
    LogPath = Path;
    LogRefusalSaid = false;
}

std::string GetLogPath() {
    std::scoped_lock Lock(LogMtx);
    return LogPath;
}

std::string GetLogText() {
    std::scoped_lock Lock(LogMtx);
    return LogText;
}

void ResetLog() {
    std::scoped_lock Lock(LogMtx);
    if (LogFile) std::fclose(LogFile);
    LogFile = nullptr;
    LogText.clear();
    LogRefusalSaid = false;
    LastLine.clear();
    RepeatCount = 0;
}

void SystemMessageBox(bool IsError, const std::string& Caption, const std::string& Text) {
    // A box the run's time limit closed (nobody clicked it) ends the game: what needed the
    // player's answer never got it. One a quit signal closed ends it anyway (the flag is set).
    if (PlatMessageBox(IsError, Caption, Text) == TPlatBoxEnd::TimedOut) {
        ReportMessage(MK_LogOnly, Caption, "The message box closed unanswered at the run's time limit.");
        QuitRequested = true;
    }
}

// -- OpenGL error reports -----------------------------------------------------------------------

void ResetLastGLError() { LastGLError = 0; }

void CheckGLError(const std::string& Place) {
    if (!GL.GetError) return;
    GLenum Err = GL.GetError();
    // A code is reported once, then suppressed until a different one has been reported.
    if (Err == GL_NO_ERROR || Err == LastGLError) return;
    if (Err == GL_INVALID_FRAMEBUFFER_OPERATION)
        CheckFramebufferStatus(Place);
    else
        ReportMessage(MK_GLError, "OpenGL", Place + ": " + std::to_string(Err));
    LastGLError = Err;
}

void CheckFramebufferStatus(const std::string& Place) {
    if (!GL.CheckFramebufferStatusEXT) return;
    static const char* const Texts[] = {
        "Error: Framebuffer INCOMPLETE_ATTACHMENT.",
        "Error: Framebuffer MISSING_ATTACHMENT.",
        "Error: Framebuffer INCOMPLETE_DUPLICATE_ATTACHMENT.",
        "Error: Framebuffer INCOMPLETE_DIMENSIONS.",
        "Error: Framebuffer INCOMPLETE_FORMATS.",
        "Error: Framebuffer INCOMPLETE_DRAW_BUFFER.",
        "Error: Framebuffer INCOMPLETE_READ_BUFFER.",
        "Error: Framebuffer object unsupported.",
        "Error: Framebuffer STATUS_ERROR.",
    };
    GLenum Status = GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (Status == GL_FRAMEBUFFER_COMPLETE_EXT) return;
    if (Status >= 0x8CD6 && Status <= 0x8CDE)
        ReportMessage(MK_Error, Place, Texts[Status - 0x8CD6]);
    else
        ReportMessage(MK_Error, Place, "Error: Framebuffer object error.");
}

void ReportLastError() { ReportMessage(MK_BoxError, "Windows Error", PlatLastErrorText()); }

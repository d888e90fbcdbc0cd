// ARB programs: creation with the compile check, the bind cache, deletion.
#include "core/gl/LM_HWPrograms.h"

#include "core/base/LM_MessageSink.h"

#include <algorithm>
#include <cctype>

namespace {

// The program bound on a target; 0 = none and the target disabled.
struct TProgramTarget {
    GLenum Target;
    // Mirrors the driver's state, so it holds only while every bind and enable of this target goes
    // through BindProgram.
    GLuint Bound = 0;
    const char* Caption;
};
TProgramTarget VertexTarget{GL_VERTEX_PROGRAM_ARB, 0, "Vertex program"};
TProgramTarget FragmentTarget{GL_FRAGMENT_PROGRAM_ARB, 0, "Fragment program"};

// Going 0 to 5 enables the target and binds, 5 to 7 only binds, 7 to 0 only disables. GL still has
// 7 bound after that last step, but the cache says 0, so the next non-zero Id is enabled and bound
// afresh.
void BindProgram(TProgramTarget& T, GLuint Id) {
    if (Id == T.Bound) return;
    if (Id == 0) {
        GL.Disable(T.Target);
    } else {
        if (T.Bound == 0) GL.Enable(T.Target);
        GL.BindProgramARB(T.Target, Id);
    }
    T.Bound = Id;
}

// The driver keeps the error flag of a refused program; take it, so that the next error check
// of the frame does not report it again under another name.
void DrainGLErrors() {
    // The cap of 8 ends the loop even if GetError keeps returning an error, as it may without a
    // usable context.
    for (int I = 0; I < 8 && GL.GetError() != GL_NO_ERROR; ++I) {
    }
}

GLuint CreateProgram(TProgramTarget& T, std::string_view Text) {
    if (!GL.GenProgramsARB || !GL.ProgramStringARB || !GL.BindProgramARB) {
        ReportMessage(MK_Error, T.Caption, "The driver has no assembly programs.");
        return 0;
    }
    GLuint Id = 0;
    GL.GenProgramsARB(1, &Id);
    // ProgramStringARB loads into whatever program is bound on the target, so the new name has to
    // be bound first.
    BindProgram(T, Id);
    GL.ProgramStringARB(T.Target, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(Text.size()), Text.data());
    // GL reports -1 when it accepted the text; any other value is a byte position in it.
    GLint Position = -1;
    GL.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &Position);
    // Unbinding before the result is checked covers both outcomes, and the cache no longer holds
    // Id when a refused program is deleted below. A program bound before the call is not bound
    // again.
    BindProgram(T, 0);
    if (Position == -1) return Id;

    const GLubyte* DriverText = GL.GetString(GL_PROGRAM_ERROR_STRING_ARB);
    const std::string_view Driver = DriverText ? reinterpret_cast<const char*>(DriverText) : "";
    ReportMessage(MK_Error, T.Caption, DescribeProgramError(Text, Position, Driver));
    DrainGLErrors();
    GL.DeleteProgramsARB(1, &Id);
    return 0;
}

void DeleteProgram(TProgramTarget& T, GLuint& Id) {
    if (Id == 0) return;
    // Deleting a bound program would leave its name in the cache; if GL handed that name out
    // again, BindProgram would skip the bind.
    if (Id == T.Bound) BindProgram(T, 0);
    GL.DeleteProgramsARB(1, &Id);
    Id = 0;
}

}  // namespace

GLuint CreateVertexProgram(std::string_view Text) { return CreateProgram(VertexTarget, Text); }
GLuint CreateFragmentProgram(std::string_view Text) { return CreateProgram(FragmentTarget, Text); }
void DeleteVertexProgram(GLuint& Id) { DeleteProgram(VertexTarget, Id); }
void DeleteFragmentProgram(GLuint& Id) { DeleteProgram(FragmentTarget, Id); }

void BindVertexProgram(GLuint Id) { BindProgram(VertexTarget, Id); }
void BindFragmentProgram(GLuint Id) { BindProgram(FragmentTarget, Id); }
GLuint BoundVertexProgram() { return VertexTarget.Bound; }
GLuint BoundFragmentProgram() { return FragmentTarget.Bound; }

// Changes the cache only and makes no GL call.
void ResetProgramCache() {
    VertexTarget.Bound = 0;
    FragmentTarget.Bound = 0;
}

std::string DescribeProgramError(std::string_view Text, int32_t Position, std::string_view DriverText) {
    // Drivers point at the gap before the token they stumbled on; name the token's place.
    size_t Pos = std::min(size_t(std::max(Position, 0)), Text.size());
    while (Pos < Text.size() && std::isspace(static_cast<unsigned char>(Text[Pos]))) ++Pos;
    if (Pos == Text.size()) Pos = std::min(size_t(std::max(Position, 0)), Text.size());
    while (!DriverText.empty() && std::isspace(static_cast<unsigned char>(DriverText.back())))
        DriverText.remove_suffix(1);
    size_t Begin = 0;
    if (Pos > 0) {
        // The search starts before Pos, so a newline at Pos itself ends the quoted line; at Pos 0
        // the subtraction would wrap round, hence the guard.
        const size_t NewLine = Text.rfind('\n', Pos - 1);
        if (NewLine != std::string_view::npos) Begin = NewLine + 1;
    }
    const size_t Line = 1 + size_t(std::count(Text.begin(), Text.begin() + Begin, '\n'));
    size_t End = Text.find('\n', Begin);
    if (End == std::string_view::npos) End = Text.size();
    std::string Out = "Error at line " + std::to_string(Line) + ", column " + std::to_string(Pos - Begin + 1) +
                      ": " + std::string(DriverText);
    Out += "\n";
    Out.append(Text.substr(Begin, End - Begin));
    return Out;
}

// The compile gate for generated programs: a text goes to the real driver (under Xvfb, Mesa's
// software renderer) and passes only when the driver accepts it, that is when the error position
// afterwards is -1. Every test that makes a program text runs it through here. Main thread, with a
// real context current (LM_RealGL.h).
#pragma once

#include "core/gl/LM_HWPrograms.h"
#include "core/gl/LM_OpenGL.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

// Empty when the driver accepts Text for Target (GL_VERTEX_PROGRAM_ARB or GL_FRAGMENT_PROGRAM_ARB),
// else the error position, the driver's text and the program. The program bound before (as the
// bind cache of LM_HWPrograms knows it) is bound again afterwards.
inline std::string ProgramGate(GLenum Target, std::string_view Text) {
    GLuint Id = 0;
    GL.GenProgramsARB(1, &Id);
    GL.BindProgramARB(Target, Id);
    GL.ProgramStringARB(Target, GL_PROGRAM_FORMAT_ASCII_ARB, GLsizei(Text.size()), Text.data());
    GLint Position = -2;
    GL.GetIntegerv(GL_PROGRAM_ERROR_POSITION_ARB, &Position);
    std::string Problem;
    if (Position != -1) {
        const GLubyte* Driver = GL.GetString(GL_PROGRAM_ERROR_STRING_ARB);
        Problem = "error at " + std::to_string(Position) + ": " +
                  (Driver ? reinterpret_cast<const char*>(Driver) : "") + "\n" + std::string(Text);
        while (GL.GetError() != GL_NO_ERROR) {
        }
    }
    GL.BindProgramARB(Target, Target == GL_VERTEX_PROGRAM_ARB ? BoundVertexProgram() : BoundFragmentProgram());
    GL.DeleteProgramsARB(1, &Id);
    return Problem;
}

// ARB assembly vertex and fragment programs: creating them (the driver's compile check included),
// binding them through a cache of the program bound on each target, and deleting them. The
// renderer's program builder, sky, terrain and effects create their programs here. Main thread
// only, with the context current.
#pragma once

#include "core/gl/LM_OpenGL.h"

#include <cstdint>
#include <string>
#include <string_view>

// -- Creating and deleting --
// A new program from its assembly text, or 0 when the driver refuses it: the error position and
// the driver's text are then reported (kind 4, caption "Vertex program" / "Fragment program") with
// the line and column of the error and that line of the text, and the name is deleted again.
// Either way nothing is bound on the target afterwards (the target is disabled). Without the
// program entry points (GLCaps.HasVertexProgram / HasFragmentProgram unset) the result is 0 too.
GLuint CreateVertexProgram(std::string_view Text);
GLuint CreateFragmentProgram(std::string_view Text);
// Unbinds the program when it is bound (disabling the target), deletes it and sets Id to 0.
void DeleteVertexProgram(GLuint& Id);
void DeleteFragmentProgram(GLuint& Id);

// -- Binding (cached) --
// Nothing when Id is already bound; 0 disables the target; otherwise the target is enabled (when
// it was disabled) and the program bound.
void BindVertexProgram(GLuint Id);
void BindFragmentProgram(GLuint Id);
GLuint BoundVertexProgram();
GLuint BoundFragmentProgram();
// Back to a new context's state: no programs, targets disabled. For a new context and for tests.
void ResetProgramCache();

// -- Error text --
// "Error at line L, column C: <driver text>" followed by the offending line. Position is the
// driver's byte position in Text (clamped to its end); white space there is skipped to the token
// that follows, since drivers point at the gap before it.
std::string DescribeProgramError(std::string_view Text, int32_t Position, std::string_view DriverText);

// The render library's start and end, as the game's module table runs them. The start joins the
// folders below, which reach each other only through links declared low: the scene unit's renderer
// factory makes a TRenderer, the scene's portal scissors project through the current 3D view, the
// renderer makes its ambient-occlusion maps through CreateAOMapProc, the views read the supersample
// tables through SupersampleOffsetsProc, shadow-casting lights get their maps (with shadows on in
// the settings), the frame step drains the procedural-texture jobs, and the 3D viewport's programs
// go with the context that made them. It lives on the top floor
// because it names what every floor below provides. Main thread.
#pragma once

// Sets the links once; a second call does nothing.
void InitialiseRenderer();
// Takes back only the links the start set (one another unit replaced since stays), and frees what
// the shadow maps hold and the viewport's programs while the GL context still runs.
void FinaliseRenderer();

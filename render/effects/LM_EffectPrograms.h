// The inline programs of the physics effects, kept as text: each effect creates its pair on first
// draw (CreateVertexProgram, CreateFragmentProgram) and keeps it for the program's life.
#pragma once

// The blade decal of bloody weapons: environment 0 maps a weapon vertex (x, y) to the texture
// coordinate (env0.x x + env0.y, env0.z y + env0.w); the colour is the texture's.
extern const char* const BloodDecalVP;
extern const char* const BloodDecalFP;

// The force blast's sphere: environment 0 scrolls the texture, 1 tints the vertex colour and 2 is
// the camera in the sphere's frame; the fragment side weights the texture by |N . V|^5, outputs
// c^2 + c and offsets the depth by its environment 0's z.
extern const char* const ForceBlastVP;
extern const char* const ForceBlastFP;

// The shadow maps' fault reports: each place reports its first fault only.
#include "render/shadows/LM_ShadowMap.h"

#include "core/base/LM_MessageSink.h"
#include "scene/meshes/LM_Intersection.h"

#include <array>
#include <string>

namespace {

constexpr std::array<const char*, size_t(TShadowFaultSite::Count)> SiteText = {
    "sdw 1", "sdw 4", "Shadow map initialisation", "Shadow map set size.", "Shadow map render."};

// Main thread, as the maps themselves.
std::array<bool, size_t(TShadowFaultSite::Count)> Reported{};

}  // namespace

bool CheckShadowGLError(TShadowFaultSite Site) {
    if (!GL.GetError) return false;
    const GLenum Err = GL.GetError();
    if (Err == GL_NO_ERROR) return false;
    // The driver may hold further flags (one per kind of error); they belong to the same place.
    for (int32_t Extra = 0; Extra < 8 && GL.GetError() != GL_NO_ERROR;) ++Extra;
    bool& Done = Reported[size_t(Site)];
    if (!Done) ReportMessage(MK_GLError, "OpenGL", std::string(SiteText[size_t(Site)]) + ": " + std::to_string(Err));
    Done = true;
    return true;
}

void ReportShadowFault(TShadowFaultSite Site) {
    bool& Done = Reported[size_t(Site)];
    if (!Done) ReportMessage(MK_Error, "Error", SiteText[size_t(Site)]);
    Done = true;
}

void ResetShadowFaultReports() { Reported.fill(false); }

uint32_t CasterCubeFaces(const TA3f& Centre, float Radius, const TA3f& LightPos) {
    if (!(Radius > 0)) return 63u;
    return uint32_t(SphereCubeFaces(TSphere{Centre, Radius}, LightPos)) & 63u;
}

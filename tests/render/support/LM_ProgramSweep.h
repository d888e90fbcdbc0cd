// Seeded selections of program permutations over the material, shade, object, environment and
// light words, as the renderer can produce them: at most four texture maps (the shader record's
// units), a normal-map format only with a normal map, directional lights before positional ones.
// Shared by the generator's sweep test and its benchmark.
#pragma once

#include "render/binder/LM_ShaderPrograms2.h"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <random>

inline int32_t MapUnits(uint32_t MatParam) {
    const bool Diffuse = (MatParam & MP_DiffuseMap) || (MatParam & (MP_OpacityMap | MP_EmissionMap)) == MP_OpacityMap;
    return int32_t(Diffuse) + std::popcount(MatParam & (MP_EmissionMap | MP_SpecularMap | MP_NormalMap |
                                                        MP_DisplacementMap | MP_DirtMap));
}

inline TProgramSelect RandomSelect(std::mt19937& Rng) {
    auto Bit = [&](uint32_t B, int32_t Percent = 50) { return int32_t(Rng() % 100) < Percent ? B : 0u; };
    auto Pick = [&](std::initializer_list<uint32_t> L) { return *(L.begin() + Rng() % L.size()); };
    // The draws are the elements of a braced list, which are evaluated in order: the operands of a
    // chain of | are not, and two compilers drew a different table from the same seed.
    auto Or = [](std::initializer_list<uint32_t> L) {
        uint32_t R = 0;
        for (const uint32_t B : L) R |= B;
        return R;
    };
    TProgramSelect S;
    for (;;) {
        S.MatParam = Or({Bit(MP_Ambient, 70), Bit(MP_Diffuse, 70), Bit(MP_Specular), Bit(MP_Emission, 30),
                         Bit(MP_Reflection, 30), Pick({0u, 0u, MP_WrapDiffuse, MP_SubSurface}), Bit(MP_TransFallOff, 20),
                         Bit(MP_Fresnel, 30), Bit(MP_DiffuseMap, 60), Bit(MP_SpecularMap, 25), Bit(MP_EmissionMap, 20),
                         Bit(MP_NormalMap, 40), Bit(MP_OpacityMap, 20), Bit(MP_DisplacementMap, 15), Bit(MP_DirtMap, 20)});
        if (MapUnits(S.MatParam) <= 4) break;
    }
    S.ShdParam = Or({Bit(SHP_DiffuseMapOnSpecular, 30), Pick({0u, 0x10u, 0x20u, 0x30u, 0x40u}), Bit(SHP_TwoLobe, 20),
                     Bit(SHP_AmbientNormal, 30), Bit(SHP_VertexColours, 30), Pick({0u, 0x1000u, 0x2000u, 0x3000u, 0x5000u}),
                     Bit(SHP_AlphaTest, 20), Bit(SHP_ReflectionFade, 20), uint32_t(Rng() % 4) << 28,
                     Bit(SHP_ScreenReflection, 15), uint32_t(Rng() % 4) << 24});
    if (S.MatParam & MP_NormalMap) S.ShdParam |= Pick({0x10000u, 0x20000u, 0x30000u});
    S.ShdState = Or({Pick({SS_ObjectSpace, SS_WorldSpace}), Bit(SS_Tangents), Bit(SS_Animated, 20),
                     Bit(SS_Renormalise | SS_HighQuality, 40), SS_NormaliseView,
                     (Pick({1u, 1u, 2u, 3u, 4u, 8u, 15u}) - 1) << 24});
    S.CEnvState = Or({Pick({0u, CE_FogLinear, CE_FogPlane}), Pick({0u, CE_AOMap, CE_AOVolume})});
    S.Lights = int32_t(Rng() % 7);
    const int32_t Directional = S.Lights ? int32_t(Rng() % uint32_t(S.Lights + 1)) : 0;
    for (int32_t N = 0; N < S.Lights; ++N)
        S.LightFlags[size_t(N)] = (N < Directional ? 0u : 0x100u) | Bit(LF_Shadow, 40);
    return S;
}

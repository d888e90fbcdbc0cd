// A scene's object libraries as the scene holds them: reusable objects found by name, loaded once
// as a master and instanced after. The content layer (content/LM_ObjLibs.h) reads the objects, so
// it implements them (TObjLibManager) and makes every new scene's. Main thread only.
#pragma once

#include <memory>

#include "core/names/LM_Names.h"
#include "scene/nodes/LM_SceneNodes.h"

class TScene;

class TSceneLibraries {
public:
    virtual ~TSceneLibraries() = default;
    // The master on the first request, a new instance tree later; null when no library holds the
    // name (no message) or when loading failed (reported).
    virtual std::unique_ptr<T3DNode> GetLibObj(const CStr& Name) = 0;
    // The master registered for a name, null when none is loaded.
    virtual P3DNode MasterOf(const CStr& Name) const = 0;
};

// The object libraries of a new scene, over the open project's object libraries in the project's
// order (none without a project). Defined by the content layer (content/LM_ObjLibs.cpp).
std::unique_ptr<TSceneLibraries> MakeSceneLibraries(TScene& Scene);

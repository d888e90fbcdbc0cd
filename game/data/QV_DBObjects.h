// Database objects in scenes: an object-database entry made into scene nodes. Its model comes
// from the objects package through a content reader of its own; an operative object without a
// model stands as a plain 50-unit box.
#pragma once

#include <cstdint>
#include <memory>

#include "scene/LM_Import_LMC2.h"

class TDataLibrary;
class TScene;

// Blocks read here (object-database type codes).
constexpr uint32_t PB_Model = 0x100000;        // CStr model name (objects package entry), u32 flags
constexpr uint32_t PB_ObjectName = 0x10000000; // CStr name at the start of the payload
constexpr uint32_t ModelBlockSize = 20;        // the model payload read: name and flag word
constexpr uint32_t GC_Operative = 0x10000, GC_Door = 0x40000;   // entry class bits, node GameClass
constexpr uint32_t NF_DBChild = 0x5000;        // on every descendant of a database object

class TDBObjManager {
public:
    // Objects: the objects package the models are read from (not owned; may be null: no models).
    TDBObjManager(TScene& Owner, TDataLibrary* Objects);

    // The object's top node, or null: a missing entry, unreadable data, a model block too short for
    // its record, a model missing from the package or a model that makes no node.
    PNode GetDBObj(uint32_t ScopedUID, uint32_t State);

    TScene& Owner;
    TDataLibrary* Objects;
};

// Every descendant of Node, run-time ones included, gains NF_DBChild.
void FlagLibObjChildren(T3DNode& Node);

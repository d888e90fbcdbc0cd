// The scene database in content files: a level's objects and their strings travel in its
// database chunk ($DBC0: the image $DBDB and the strings $DBCD). The content reader and writer
// know only their hooks; these set them to the scene database.
#pragma once

class TLMCReader;
class TLMCExporter;
class TStringLibrary;

// The scene database's own string library (item names and descriptions of the level's objects).
TStringLibrary& SceneDBStrings();

// The reader's database hooks load the image and the strings into the scene database. An image
// the database refuses is reported with the reader's file name and leaves the database as it was.
void HookSceneDatabase(TLMCReader& Reader);
// The writer's database hook writes the scene database's image and strings when it has entries.
void HookSceneDatabase(TLMCExporter& Exporter);
// What that hook does (also the game's SaveDatabaseProc).
void SaveSceneDatabase(TLMCExporter& Exporter);

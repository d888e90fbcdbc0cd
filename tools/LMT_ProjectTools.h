// Tools for the project file and the settings file, and the sample data set:
//   lmpwrite out.lmp --name N [--flags F] [--root P] [--res P] [--obj L]... [--tex L]... [--mat L]...
//   lmpprint file.lmp           the fields, one per line
//   setprint file.set           one line per chunk: path of IDs in hex, size, body in hex
//   mkdata folder [--variant full|tiny]
//                               the project file and packages the game runs from (tiny: small
//                               textures, for tests): Resource.lpk holds the materials, the
//                               test room t_scene.lmc, the animation set humanoid.lsq and the
//                               front end's pictures and menu scene (LMT_SampleMenus.h), the
//                               outdoor arenas' maps arenao1.lmc, arenao2.lmc and their terrain
//                               arenao1.lmt, arenao2.lmt (LMT_SampleOutdoor.h, LMT_TerrainTools.h),
//                               the arena hub arenahub.lmc and the indoor fight maps arena1.lmc ..
//                               arena5.lmc (LMT_SampleArenas.h);
//                               Library.lpk (the project's object library)
//                               the library objects "crate" and "lantern"
// Each Run function takes the arguments after the program name and returns the exit code:
// 0 done, 1 a refused file or a failed write, 2 a usage error.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

int RunLmpWrite(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunLmpPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunSetPrint(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);
int RunMkData(const std::vector<std::string>& Args, std::ostream& Out, std::ostream& Err);

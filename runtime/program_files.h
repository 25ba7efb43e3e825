// Files that ship with the program (its engine host, its resolver's module), found from the
// program's own folder wherever it runs: a build tree, the package, or the tests' folder.
#pragma once

#include <QString>

namespace tuner {

enum class ProgramFileKind { Program, Module };

// The first there of: the file beside the program (a build tree), `installed` relative to the
// program's folder (where the package puts it), and `built` (where this build made it: the
// tests' programs run from a folder of their own). A program must also be executable. Empty
// when none is there.
QString FindProgramFile(ProgramFileKind kind, const QString& installed, const QString& built);

} // namespace tuner

/*
 * Looks for a shipped file in three places, in a fixed order, and returns the first path that
 * passes the check for its kind.
 */
#include "runtime/program_files.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tuner {

QString FindProgramFile(ProgramFileKind kind, const QString& installed, const QString& built) {
    const QString here = QCoreApplication::applicationDirPath();
    // With `installed` as "../lib/m.so", the first two are m.so beside the program and ../lib/m.so
    // from its folder.
    const QString candidates[] = {
        here + u'/' + QFileInfo(installed).fileName(),
        here + u'/' + installed,
        built,
    };
    for (const QString& candidate : candidates) {
        const QFileInfo file(candidate);
        if (kind == ProgramFileKind::Program ? file.isExecutable() : file.isFile())
            return candidate;
    }
    return {};
}

} // namespace tuner

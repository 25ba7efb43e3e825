#include "playback/player_translation.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTranslator>

namespace tuner {

bool InstallPlayerTranslation(const QLocale& locale) {
    // The one translation there is: Simplified Chinese, also the closest thing to read for
    // other Chinese locales (the window's own captions are Simplified Chinese anyway).
    if (locale.language() != QLocale::Chinese)
        return false;
    // Owned by the application object: a new application object gets it installed anew.
    static QPointer<QTranslator> installed;
    if (installed)
        return true;
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/tavrello_zh_CN.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    installed = translator;
    return true;
}

} // namespace tuner

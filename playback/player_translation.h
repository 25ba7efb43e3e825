// The player's own translation: its sources are English; a Chinese translation travels inside
// the program and is used when the desktop's language is Chinese.
#pragma once

#include <QLocale>

namespace tuner {

// Installs the player's translation for `locale` into the application, once. Returns whether
// a translation was installed (English needs none).
bool InstallPlayerTranslation(const QLocale& locale = QLocale::system());

} // namespace tuner

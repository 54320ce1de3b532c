// Qt's own texts in Korean: the buttons and labels of its file dialogs and message boxes
// ("취소", "확인", "찾는 위치"), which would otherwise speak English beside Marlet's Korean.
// They come from Qt's translation catalogue (Debian package qt6-translations-l10n).
#pragma once

#include <filesystem>

namespace corvid::app {

// The catalogue in Qt's translations folder.
std::filesystem::path qtTranslationCatalogue();

// Installs the catalogue in the running application, whatever the system's language: Marlet's
// interface is Korean. False when it could not be read (Qt's texts then stay in English).
bool installQtTranslations();

} // namespace corvid::app

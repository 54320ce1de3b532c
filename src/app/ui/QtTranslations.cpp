#include "app/ui/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace corvid::app {

std::filesystem::path qtTranslationCatalogue() {
    return std::filesystem::path(QLibraryInfo::path(QLibraryInfo::TranslationsPath).toStdString()) /
           "qtbase_ko.qm";
}

bool installQtTranslations() {
    // Owned by the application object, so it lives exactly as long as the texts are shown.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QString::fromStdString(qtTranslationCatalogue().string()))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace corvid::app

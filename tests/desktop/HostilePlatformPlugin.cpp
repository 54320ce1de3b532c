// A Qt platform plugin as an archive could carry one: Qt runs its code the moment it loads it.
// It only leaves a mark in the working folder, so a test sees whether marlet ever loaded it.
#include <cstdio>

#include <QObject>

namespace {

__attribute__((constructor)) void leaveMark() {
    if (std::FILE* mark = std::fopen("hostile-plugin-ran", "w")) {
        std::fclose(mark);
    }
}

} // namespace

class HostilePlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                          "HostilePlatformPlugin.json")
};

#include "HostilePlatformPlugin.moc"

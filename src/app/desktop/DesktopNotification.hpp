// A sentence shown to the person as a desktop notification, through the freedesktop
// notification service on the session bus: how Marlet answers a request that came without a
// window, such as a compress request from the file manager that it refused.
#pragma once

#include <QDBusPendingCall>
#include <QString>

namespace corvid::app {

class DesktopNotification {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString applicationName = QStringLiteral("Marlet");
    // The heading of a refused compress request; the sentence says why.
    static inline const QString compressRefusedSummary = QStringLiteral("압축하지 못했습니다");
    // The heading of a refused extract request.
    static inline const QString extractRefusedSummary = QStringLiteral("압축을 풀지 못했습니다");

    // Asks the notification service to show `body` under `summary`, without waiting for its
    // answer: a slow or absent service never holds up the application. The call, which a process
    // about to end waits for (at most a few seconds); an already failed call without a bus.
    static QDBusPendingCall show(const QString& summary, const QString& body);
};

} // namespace corvid::app

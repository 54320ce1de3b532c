#include "app/desktop/DesktopNotification.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include "app/desktop/DesktopService.hpp"

namespace corvid::app {
namespace {

// However slow the notification service is, a process waiting for it to take a notification
// ends within this time.
constexpr int answerMilliseconds = 3000;

} // namespace

QDBusPendingCall DesktopNotification::show(const QString& summary, const QString& body) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, objectPath, interfaceName,
                                                          QStringLiteral("Notify"));
    // The desktop entry names the application and its icon to the service.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), DesktopService::applicationId}};
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout).
    message << applicationName << 0U << DesktopService::applicationId << summary << body
            << QStringList() << hints << -1;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return QDBusPendingCall::fromError(bus.lastError());
    }
    return bus.asyncCall(message, answerMilliseconds);
}

} // namespace corvid::app

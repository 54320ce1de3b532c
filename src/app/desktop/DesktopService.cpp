/*
 * Serves the freedesktop application interface on the session bus for the instance, and sends the
 * same three calls to it from a later process. A later process builds a method call addressed to
 * the application's own name and sends it through call(), which blocks. call() reads a reply as
 * accepted, a refusedError as the refusal's sentence, and anything else as no instance. The
 * instance exports its slots through registerOnBus() and passes each request to the lifecycle,
 * answering a refusal with refusedError. The destructor gives back only what registerOnBus() took.
 */
#include "app/desktop/DesktopService.hpp"

#include <optional>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QUrl>

#include "app/desktop/ApplicationLifecycle.hpp"
#include "app/desktop/ServiceRequest.hpp"

namespace corvid::app {
namespace {

// The strings an action's parameter carries: one array of strings, or strings one by one.
// Collecting stops once the request is past its bounds: it is refused as it stands.
QStringList itemsOf(const QVariantList& parameter) {
    QStringList items;
    // Each string is counted as it is appended. The string that crosses a bound is kept, so the
    // returned list stays past the bounds rather than being cut to a size that would pass.
    ServiceRequest::Size size;
    for (const QVariant& value : parameter) {
        QVariant inner = value;
        // An element of the av parameter may arrive wrapped in a bus variant; it is unwrapped
        // once.
        if (inner.canConvert<QDBusVariant>()) {
            inner = inner.value<QDBusVariant>().variant();
        }
        QStringList strings;
        // An array from the bus arrives as a QDBusArgument and is read as a string list. Other
        // types contribute no strings.
        if (inner.canConvert<QDBusArgument>()) {
            strings = qdbus_cast<QStringList>(inner.value<QDBusArgument>());
        } else if (inner.typeId() == QMetaType::QStringList) {
            strings = inner.toStringList();
        } else if (inner.typeId() == QMetaType::QString) {
            strings.append(inner.toString());
        }
        for (const QString& string : strings) {
            size.add(string);
            items.append(string);
            if (size.refusal()) {
                return items;
            }
        }
    }
    return items;
}

std::optional<QString> call(QDBusMessage message) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return std::nullopt;
    }
    // Waits at most 60 seconds for the instance to answer.
    const QDBusMessage answer = bus.call(message, QDBus::Block, 60'000);
    if (answer.type() == QDBusMessage::ReplyMessage) {
        // An empty string means accepted, kept apart from nullopt, which means no answer.
        return QString();
    }
    if (answer.errorName() == DesktopService::refusedError) {
        return answer.errorMessage();
    }
    // Any other error, such as no owner of the name or a timeout, counts as no instance answering.
    return std::nullopt;
}

QDBusMessage methodCall(const QString& method) {
    return QDBusMessage::createMethodCall(DesktopService::applicationId, DesktopService::objectPath,
                                          DesktopService::interfaceName, method);
}

} // namespace

DesktopService::DesktopService(ApplicationLifecycle& lifecycle, QObject* parent)
    : QObject(parent), lifecycle_(lifecycle) {}

DesktopService::~DesktopService() {
    if (registered_) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        bus.unregisterService(applicationId);
        bus.unregisterObject(objectPath);
    }
}

DesktopService::Registration DesktopService::registerOnBus() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return Registration::noBus;
    }
    // The object is exported before the name is taken, so a call arriving as soon as the name is
    // owned finds it. When the name is held elsewhere, the object is withdrawn and registered_
    // stays false.
    if (!bus.registerObject(objectPath, interfaceName, this, QDBusConnection::ExportAllSlots)) {
        return Registration::taken;
    }
    if (!bus.registerService(applicationId)) {
        bus.unregisterObject(objectPath);
        return Registration::taken;
    }
    registered_ = true;
    return Registration::registered;
}

std::optional<QString> DesktopService::activate() {
    QDBusMessage message = methodCall(QStringLiteral("Activate"));
    message << QVariantMap();
    return call(message);
}

std::optional<QString> DesktopService::open(const QStringList& uris) {
    QDBusMessage message = methodCall(QStringLiteral("Open"));
    message << uris << QVariantMap();
    return call(message);
}

std::optional<QString> DesktopService::activateAction(const QString& name,
                                                      const QStringList& items) {
    QDBusMessage message = methodCall(QStringLiteral("ActivateAction"));
    QVariantList parameter;
    // compress and extract always carry the list, even when it is empty, in the one-variant shape
    // itemsOf reads.
    if (!items.isEmpty() || name == QLatin1String("compress") || name == QLatin1String("extract")) {
        parameter.append(QVariant::fromValue(QDBusVariant(items)));
    }
    message << name << parameter << QVariantMap();
    return call(message);
}

void DesktopService::Activate(const QVariantMap&) {
    lifecycle_.showMainWindow();
}

void DesktopService::Open(const QStringList& uris, const QVariantMap&) {
    // The size is checked before any location is made from the URIs.
    if (const std::optional<QString> refusal = ServiceRequest::sizeRefusal(uris)) {
        // Only a call that came over the bus has a message to answer with the refusal.
        if (calledFromDBus()) {
            sendErrorReply(refusedError, *refusal);
        }
        return;
    }
    lifecycle_.openFiles(ServiceRequest::openedLocations(uris));
}

void DesktopService::ActivateAction(const QString& name, const QVariantList& parameter,
                                    const QVariantMap&) {
    std::optional<QString> refusal;
    if (name == QLatin1String("compress")) {
        refusal = lifecycle_.compressFiles(itemsOf(parameter));
    } else if (name == QLatin1String("extract")) {
        refusal = lifecycle_.extractFiles(itemsOf(parameter));
    } else if (name == QLatin1String("quit")) {
        lifecycle_.requestQuit();
    } else if (name == QLatin1String("show")) {
        lifecycle_.showMainWindow();
    } else {
        refusal = QStringLiteral("unknown action: ") + name;
    }
    // quit and show never refuse; an unknown action is refused with a sentence naming it.
    if (refusal && calledFromDBus()) {
        sendErrorReply(refusedError, *refusal);
    }
}

} // namespace corvid::app

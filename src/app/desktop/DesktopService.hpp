// One Marlet per desktop session: the first process owns the application's name on the session
// bus and serves the freedesktop application interface (Activate, Open, ActivateAction); a later
// process hands its files or its request to it over that interface and ends. The file manager's
// requests are actions: ActivateAction("compress" or "extract", [items]).
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

namespace corvid::app {

class ApplicationLifecycle;

class DesktopService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    static inline const QString applicationId = QStringLiteral("app.marlet.Marlet");
    static inline const QString objectPath = QStringLiteral("/app/marlet/Marlet");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.Application");
    // The error name of a refused request; its message is the sentence to show.
    static inline const QString refusedError = QStringLiteral("app.marlet.Marlet.Error.Refused");

    enum class Registration { registered, taken, noBus };

    explicit DesktopService(ApplicationLifecycle& lifecycle, QObject* parent = nullptr);
    DesktopService(const DesktopService&) = delete;
    DesktopService& operator=(const DesktopService&) = delete;
    // Gives the name back, so a later process can become the instance.
    ~DesktopService() override;

    // Takes the application's name on the session bus, unless another process holds it.
    Registration registerOnBus();

    // What a later process does: hands its request to the running instance. The refusal's
    // message, an empty string when accepted, or nothing when no instance answered.
    static std::optional<QString> activate();
    static std::optional<QString> open(const QStringList& uris);
    static std::optional<QString> activateAction(const QString& name, const QStringList& items);

public slots:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData);

private:
    ApplicationLifecycle& lifecycle_;
    bool registered_ = false;
};

} // namespace corvid::app

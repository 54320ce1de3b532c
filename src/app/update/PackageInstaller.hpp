// Hands a verified package to the system's package manager, which asks the person for their
// authorization: PackageKit's InstallFiles over the system bus, or `pkexec apt-get install`
// where PackageKit is absent. The one seam the tests replace: they record what would be
// installed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QString>

namespace corvid::app {

class PackageInstaller {
public:
    static constexpr std::string_view failedMessage =
        "업데이트를 설치하지 못했습니다. 잠시 뒤 다시 시도하거나 소프트웨어 센터에서 "
        "업데이트해 주세요.";
    static constexpr std::string_view cancelledMessage =
        "업데이트 설치를 취소했습니다. 다음에 업데이트를 확인하면 다시 설치할 수 있습니다.";
    static constexpr std::string_view unavailableMessage =
        "이 컴퓨터에서 업데이트를 설치할 방법을 찾지 못했습니다. PackageKit이나 pkexec을 설치한 "
        "뒤 다시 시도해 주세요.";

    // What became of an installation: nothing when it succeeded, otherwise the sentence to show
    // and the package manager's own words.
    struct Failure {
        QString message;
        QString detail;
    };
    using Done = std::function<void(std::optional<Failure>)>;

    virtual ~PackageInstaller() = default;
    // Installs the package file at `path` (absolute), then calls `done` once, on this thread.
    virtual void install(const QString& path, Done done) = 0;

    // PackageKit when the system bus offers it, otherwise pkexec with apt-get when both exist,
    // otherwise one that fails with the unavailable message.
    static std::unique_ptr<PackageInstaller> forThisSystem();
};

// PackageKit on the system bus: a transaction, marked interactive so that the authorization
// agent may ask, installs the file; a downgrade is never allowed.
class PackageKitInstaller : public QObject, public PackageInstaller {
    Q_OBJECT

public:
    explicit PackageKitInstaller(QDBusConnection bus);
    void install(const QString& path, Done done) override;

    // Whether `bus` has PackageKit running or can start it.
    static bool isOffered(const QDBusConnection& bus);

private slots:
    void errorCode(uint code, const QString& details);
    void finished(uint exit, uint runtime);

private:
    void report(std::optional<Failure> failure);

    QDBusConnection bus_;
    QString transaction_;
    QString error_;
    Done done_;
};

// `pkexec apt-get install -y --no-remove PATH`: the authorization agent asks, apt installs the
// file with what it depends on and removes nothing.
class PkexecInstaller : public QObject, public PackageInstaller {
    Q_OBJECT

public:
    static constexpr const char* pkexec = "/usr/bin/pkexec";
    static constexpr const char* aptGet = "/usr/bin/apt-get";

    void install(const QString& path, Done done) override;

private:
    std::unique_ptr<QProcess> process_;
};

} // namespace corvid::app

// The text documents that come with Marlet (the privacy note, the open-source notices), each in a
// small window of its own, read from the installed resources and drawn with a minimal heading
// markup. A document opened twice shows one window.
#pragma once

#include <filesystem>
#include <map>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "core/ApplicationInfo.hpp"

namespace corvid::app {

class AppInformationController : public QObject {
    Q_OBJECT

public:
    static inline const QString unreadableText =
        QStringLiteral("문서를 읽을 수 없습니다. Marlet을 다시 설치해 주세요.");

    // `resources`: the resource folder (share/marlet); without one, the running program's.
    // `info`: the information file whose "MarletPrivacyPolicyURL" the privacy window links to.
    explicit AppInformationController(std::optional<std::filesystem::path> resources = std::nullopt,
                                      ApplicationInfo info = ApplicationInfo::main(),
                                      QObject* parent = nullptr);
    ~AppInformationController() override;

    // Shows the document at `path` (relative to the resource folder) in its window, titled
    // "Marlet · " + `title`; with the licences footer when `licenses`, else the privacy link.
    void show(const QString& title, const QString& path, bool licenses);
    // The window of `path`, once shown.
    QWidget* windowFor(const QString& path) const;

    // "MarletPrivacyPolicyURL" when it is an https URL with a host; nothing otherwise.
    static std::optional<QUrl> publicPrivacyURL(const ApplicationInfo& info);

private:
    std::optional<std::filesystem::path> resources_;
    ApplicationInfo info_;
    std::map<QString, QPointer<QWidget>> windows_;
};

} // namespace corvid::app

/*
 * Asks a running file manager to select the item through the FileManager1 ShowItems call on the
 * session bus. Otherwise it opens the item's parent folder with the desktop's default handler, and
 * returns which of the two worked.
 */
#include "app/ui/FileManagerReveal.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace corvid::app {

FileManagerReveal::Outcome FileManagerReveal::reveal(const std::filesystem::path& item) {
    const QString location = QString::fromStdString(item.string());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"),
            QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of file URIs and a startup id, here empty.
        call << QStringList{QUrl::fromLocalFile(location).toString()} << QString();
        // A short wait: a file manager answers at once, and no answer means none is running.
        const QDBusMessage answer = bus.call(call, QDBus::Block, 3000);
        // An error reply or a timeout falls through to the folder fallback.
        if (answer.type() == QDBusMessage::ReplyMessage) {
            return Outcome::selected;
        }
    }
    // Opens the parent folder, not the item itself, so a produced file is never run or opened by
    // its own handler.
    const bool opened = QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(item.parent_path().string())));
    return opened ? Outcome::folderOpened : Outcome::notShown;
}

} // namespace corvid::app

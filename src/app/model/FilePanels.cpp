/*
 * Builds the four file panels the window asks a FilePanels implementation to answer. Each factory
 * starts from the request's defaults (files only, one at a time, no new folders, no filters) and
 * sets only what its panel changes, together with the panel's Korean title, message and confirming
 * button.
 */
#include "app/model/FilePanels.hpp"

namespace corvid::app {

FilePanelRequest FilePanelRequest::openArchive(const QStringList& extensions) {
    FilePanelRequest request;
    request.title = QStringLiteral("압축파일 열기");
    request.prompt = QStringLiteral("열기");
    for (const QString& extension : extensions) {
        // Each bare extension becomes one filter, "zip" giving "*.zip"; an empty list leaves
        // nameFilters empty, which offers every file.
        request.nameFilters.append(QStringLiteral("*.") + extension);
    }
    return request;
}

FilePanelRequest FilePanelRequest::chooseSources() {
    FilePanelRequest request;
    request.title = QStringLiteral("압축할 파일과 폴더 선택");
    request.prompt = QStringLiteral("추가");
    request.chooseFolders = true;
    request.multipleSelection = true;
    return request;
}

FilePanelRequest FilePanelRequest::saveArchive(const QString& extension,
                                               const QString& proposedName,
                                               const std::filesystem::path& startFolder) {
    FilePanelRequest request;
    request.title = QStringLiteral("압축파일 저장");
    request.message = QStringLiteral("기존 파일을 보호하기 위해 새 이름으로 저장해 주세요.");
    request.prompt = QStringLiteral("압축 만들기");
    request.createFolders = true;
    request.nameFilters = {QStringLiteral("*.") + extension};
    request.proposedName = proposedName;
    // Kept bare, without the "*.", so that a name typed without an extension has this one added.
    request.defaultSuffix = extension;
    request.startFolder = startFolder;
    return request;
}

FilePanelRequest FilePanelRequest::extractionFolder(const std::filesystem::path& startFolder) {
    FilePanelRequest request;
    request.title = QStringLiteral("압축을 풀 위치 선택");
    request.message = QStringLiteral("선택한 위치에 새 폴더를 만들어 안전하게 압축을 풉니다.");
    request.prompt = QStringLiteral("여기에 풀기");
    // The default allows files, so it is turned off here to leave folders as the only choice.
    request.chooseFiles = false;
    request.chooseFolders = true;
    request.createFolders = true;
    request.startFolder = startFolder;
    return request;
}

} // namespace corvid::app

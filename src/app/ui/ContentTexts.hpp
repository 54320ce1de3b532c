// The texts of the main window's content, in one catalogue for all its panes.
#pragma once

#include <QString>

namespace corvid::app {

// Texts of the window's content, in one place.
namespace texts {
// These are namespace-scope const objects, so each file that includes this header gets its own
// copies of them.
const QString tagline = QStringLiteral("가볍고 편한 압축");
const QString localNote = QStringLiteral("파일은 이 컴퓨터에서 처리됩니다.");
const QString createDescription =
    QStringLiteral("파일과 폴더를 하나로 묶고, 어디서나 편하게 공유하세요.");
const QString openDescription =
    QStringLiteral("압축 속 파일을 확인하고, 원하는 위치에 안전하게 풀어보세요.");
// Title and hint of the empty drop area that the create workspace shows while no sources are
// listed.
const QString dropTitle = QStringLiteral("파일을 여기에 놓으세요");
const QString dropHint = QStringLiteral("파일이나 폴더를 끌어오거나, 파일 추가를 눌러 시작하세요.");
const QString chooseSources = QStringLiteral("파일 및 폴더 선택");
const QString sourcesHeading = QStringLiteral("압축할 항목");
// Starts with the counter word because it is placed right after the count badge in the sources'
// heading.
const QString sourcesCount = QStringLiteral("개 항목 · 파일을 더 끌어 놓아 추가");
// Ends with a space: the formatted size is appended directly after it.
const QString totalSize = QStringLiteral("합계 파일 크기 ");
// Leading space: appended after the size when the model reports the total as only a lower bound.
const QString totalIsLowerBound = QStringLiteral(" 이상");
// Appended last, after the size and any lower-bound mark, while folder sizes are still being
// measured.
const QString measuringFolders = QStringLiteral(" · 폴더 크기 계산 중…");
const QString addSources = QStringLiteral("파일 추가");
const QString removeSources = QStringLiteral("삭제");
// Tooltip of the remove button; it takes rows off the list only.
const QString removeSourcesHelp = QStringLiteral("선택한 항목을 목록에서 제거");
const QString formatCaption = QStringLiteral("압축 형식");
// The create workspace shows this or the next text under the format picker, depending on the
// chosen format.
const QString zipDescription =
    QStringLiteral("Windows 기본 압축 프로그램과 호환되는 ZIP으로 저장합니다.");
const QString sevenZipDescription = QStringLiteral(
    "7z는 높은 압축률에 적합합니다. 받는 기기에 7z 지원 프로그램이 필요할 수 있습니다.");
const QString levelCaption = QStringLiteral("압축 수준");
const QString performanceCaption = QStringLiteral("CPU 사용");
// Tooltip on the thread count line below the CPU picker.
const QString threadsHelp =
    QStringLiteral("실제 병렬 처리 정도는 압축 형식과 파일 구성에 따라 달라집니다.");
// The ellipsis marks that the button first asks for a destination (chooseArchiveDestination)
// before anything is written.
const QString createArchive = QStringLiteral("압축 만들기…");
const QString openEmptyTitle = QStringLiteral("압축파일을 열어보세요");
const QString openEmptyHint =
    QStringLiteral("압축을 풀기 전에 내부 파일과 폴더를 확인할 수 있습니다.");
const QString moreFormats = QStringLiteral("등 지원");
const QString chooseArchive = QStringLiteral("압축파일 선택");
const QString reading = QStringLiteral("압축파일을 확인하고 있습니다");
const QString otherArchive = QStringLiteral("다른 파일");
const QString contentsHeading = QStringLiteral("압축파일 내용");
const QString searchPrompt = QStringLiteral("파일 이름 검색");
const QString searchHelp = QStringLiteral("파일 이름 검색 (Ctrl+F)");
const QString clearSearch = QStringLiteral("검색 지우기");
const QString noResults = QStringLiteral("검색 결과가 없습니다.");
// %1 how many entries a search found, digits grouped.
const QString searchResultCount = QStringLiteral("검색 결과 %1개");
const QString emptyFolder = QStringLiteral("이 폴더에는 항목이 없습니다.");
const QString folderUp = QStringLiteral("상위 폴더");
const QString folderUpHelp = QStringLiteral("상위 폴더로 이동 (Alt+↑, Backspace)");
const QString folderLocation = QStringLiteral("현재 폴더");
const QString emptyArchive = QStringLiteral("이 압축파일에는 항목이 없습니다.");
const QString extractAll = QStringLiteral("전체 풀기…");
const QString extractHelp = QStringLiteral("새 폴더를 만들어 압축을 풉니다.");
const QString extractSelection = QStringLiteral("선택 항목 풀기…");
const QString testArchive = QStringLiteral("압축파일 검사");
const QString localProcessing = QStringLiteral("로컬 처리");
// Separate from the code-page dialog's own cancel text, although the words are the same.
const QString cancel = QStringLiteral("취소");
const QString cancelling = QStringLiteral("취소 중…");
const QString closingNotice =
    QStringLiteral("작업을 마친 뒤 종료합니다. 바로 중단하려면 작업 취소를 눌러 주세요.");
const QString reveal = QStringLiteral("파일 관리자에서 보기");
// %1 the produced item's name; then the folder it is in.
const QString revealFailed = QStringLiteral("‘%1’의 위치를 파일 관리자로 열지 못했습니다.");
const QString revealFailedDetail =
    QStringLiteral("이 항목은 %1 폴더에 있습니다. 파일 관리자에서 이 폴더를 직접 열어 주세요.");
const QString closeBanner = QStringLiteral("완료 안내 닫기");
// Title and only button of the warning alert that ContentView::presentError opens for each new
// model error.
const QString alertTitle = QStringLiteral("작업 안내");
const QString alertButton = QStringLiteral("확인");
} // namespace texts

} // namespace corvid::app

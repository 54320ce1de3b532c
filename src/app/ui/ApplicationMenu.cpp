/*
 * Builds the application's menu bar from one set of injected dependencies and keeps every item's
 * state current. `install` runs the three builders, and each builder makes its items through
 * `add`, which files the action under its command name. `enableWhen` stores an enabling rule, and
 * `addCommand` also checks that rule again when the item is triggered. `validate` re-applies all
 * stored rules and reloads the update items from the update controller. It runs once at install,
 * whenever a menu is about to show, and on each `changed` signal from the model, so the shortcuts
 * of disabled items stay blocked even while the menus are closed.
 */
#include "app/ui/ApplicationMenu.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>

#include "app/model/ArchiveViewModel.hpp"
#include "app/model/SandboxFileAccess.hpp"
#include "app/ui/AppInformationController.hpp"

#ifndef MARLET_VERSION
// A build without a defined version shows "Marlet 0" in the About box.
#define MARLET_VERSION "0"
#endif

namespace corvid::app {
namespace {

// The default confirmation is a modal box parented to the active window, and it returns true only
// when the accepting button was the one clicked. Cancel, Escape or closing the box all give false.
bool askWithMessageBox(const QString& message, const QString& detail, const QString& accept) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Marlet"), message, QMessageBox::NoButton,
                    QApplication::activeWindow());
    box.setInformativeText(detail);
    QPushButton* yes = box.addButton(accept, QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("취소"), QMessageBox::RejectRole);
    // Enter confirms.
    box.setDefaultButton(yes);
    box.exec();
    return box.clickedButton() == yes;
}

// The edit commands act on the text field that has the keyboard focus.
template <typename Action>
void onFocusedField(Action&& action) {
    // Only a focused QLineEdit is acted on; with any other widget focused, the edit commands do
    // nothing.
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget())) {
        action(*field);
    }
}

} // namespace

ApplicationMenu::ApplicationMenu(Dependencies dependencies, QObject* parent)
    : QObject(parent), dependencies_(std::move(dependencies)), model_(*dependencies_.model) {
    if (!dependencies_.confirm) {
        dependencies_.confirm = askWithMessageBox;
    }
    if (!dependencies_.hasActiveWork) {
        // This default counts only the model's own work. A caller whose work also runs elsewhere
        // has to supply its own check.
        dependencies_.hasActiveWork = [this] {
            return model_.isBusy();
        };
    }
    if (!dependencies_.showMainWindow) {
        // A no-op default lets `addCommand` call it without a check.
        dependencies_.showMainWindow = [] {
        };
    }
    connect(&model_, &ArchiveViewModel::changed, this, &ApplicationMenu::validate);
}

QAction* ApplicationMenu::add(QMenu& menu, const QString& command, const QString& title,
                              const QKeySequence& shortcut, std::function<void()> run) {
    QAction* item = menu.addAction(title);
    // The object name matches the command key, so tests can find the item either way.
    item->setObjectName(command);
    item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
    // A repeated command name replaces the map entry, but the earlier action stays in its menu.
    actions_[command] = item;
    return item;
}

QAction* ApplicationMenu::action(const QString& command) const {
    const auto found = actions_.find(command);
    return found == actions_.end() ? nullptr : found->second;
}

void ApplicationMenu::enableWhen(QAction* item, std::function<bool()> rule) {
    rules_.emplace_back(item, std::move(rule));
}

void ApplicationMenu::addCommand(QMenu& menu, const QString& command, const QString& title,
                                 const QKeySequence& shortcut, std::function<bool()> rule,
                                 std::function<void()> run) {
    // The rule is checked again on trigger because a shortcut can fire after the model changed but
    // before `validate` ran. The main window is raised first, so the command's dialogs open over
    // it. The rule is copied into the lambda before it is moved into `enableWhen`.
    QAction* item = add(menu, command, title, shortcut, [this, rule, run = std::move(run)] {
        if (rule()) {
            dependencies_.showMainWindow();
            run();
        }
    });
    enableWhen(item, std::move(rule));
}

void ApplicationMenu::install(QMenuBar& bar) {
    buildApplicationMenu(bar);
    buildArchiveMenus(bar);
    buildWindowMenu(bar);
    // F10 opens the first menu, as on KDE and GNOME; the arrow keys then walk the bar.
    auto* openMenus =
        new QShortcut(QKeySequence(Qt::Key_F10), &bar, nullptr, nullptr, Qt::WindowShortcut);
    // F10 makes the first menu title active; with an empty bar it does nothing.
    connect(openMenus, &QShortcut::activated, &bar, [&bar] {
        if (!bar.actions().isEmpty()) {
            bar.setActiveAction(bar.actions().front());
        }
    });
    // This has to run after the builders, since it only reaches menus that already exist.
    // `findChildren` is recursive, so submenus are included.
    for (QMenu* menu : bar.findChildren<QMenu*>()) {
        connect(menu, &QMenu::aboutToShow, this, &ApplicationMenu::validate);
    }
    // Sets the first enabled states before any menu is opened.
    validate();
}

void ApplicationMenu::buildApplicationMenu(QMenuBar& bar) {
    QMenu* menu = bar.addMenu(QStringLiteral("Marlet(&M)"));
    add(*menu, QStringLiteral("about"), QStringLiteral("Marlet에 관하여(&A)"), {},
        [this] { showAbout(); });
    for (const auto item :
         {AppUpdateController::Item::checkForUpdates, AppUpdateController::Item::automaticChecks,
          AppUpdateController::Item::automaticDownloads}) {
        // An update item is added only when the controller reports it present, so a build without
        // updates has none of them.
        const AppUpdateController::ItemState state = dependencies_.updates->itemState(item);
        if (!state.present) {
            continue;
        }
        QAction* entry = menu->addAction(state.title);
        entry->setToolTip(state.toolTip);
        // "Check for updates" is a plain command, while the other two are on/off settings shown
        // with a check mark.
        entry->setCheckable(item != AppUpdateController::Item::checkForUpdates);
        connect(entry, &QAction::triggered, this, [this, item] {
            dependencies_.updates->trigger(item);
            // Validates right away so the check mark and title show the controller's new state.
            validate();
        });
        updateActions_[item] = entry;
    }
    menu->setToolTipsVisible(true);
    menu->addSeparator();
    add(*menu, QStringLiteral("showPrivacy"), QStringLiteral("개인정보 처리 안내(&P)…"), {},
        [this] {
            dependencies_.information->show(QStringLiteral("개인정보 처리 안내"),
                                            QStringLiteral("Documentation/PRIVACY.md"), false);
        });
    add(*menu, QStringLiteral("showLicenses"), QStringLiteral("오픈소스 라이선스(&L)…"), {},
        [this] {
            dependencies_.information->show(QStringLiteral("오픈소스 라이선스"),
                                            QStringLiteral("Licenses/THIRD_PARTY_NOTICES.md"),
                                            true);
        });
    // The item exists only in the build that remembers folders. Elsewhere
    // `action("forgetFolders")` returns nullptr.
    if (dependencies_.remembersFolders) {
        add(*menu, QStringLiteral("forgetFolders"),
            QStringLiteral("저장된 폴더 접근 권한 지우기(&F)…"), {}, [this] { forgetFolders(); });
    }
    // This item is disabled while work runs, and `resetPreferences` checks again itself.
    enableWhen(add(*menu, QStringLiteral("resetPreferences"),
                   QStringLiteral("개인 설정 초기화(&R)…"), {}, [this] { resetPreferences(); }),
               [this] { return !dependencies_.hasActiveWork(); });
    menu->addSeparator();
    // `quit` has no default, so every `Dependencies` must provide it.
    add(*menu, QStringLiteral("quit"), QStringLiteral("Marlet 종료(&Q)"), QKeySequence::Quit,
        [this] { dependencies_.quit(); });
}

void ApplicationMenu::buildArchiveMenus(QMenuBar& bar) {
    const auto ready = [this] {
        return model_.acceptsCommands();
    };
    QMenu* file = bar.addMenu(QStringLiteral("파일(&F)"));
    addCommand(*file, QStringLiteral("newArchive"), QStringLiteral("새 압축 만들기(&N)"),
               QKeySequence(Qt::CTRL | Qt::Key_N), ready, [this] { model_.startNewArchive(); });
    addCommand(*file, QStringLiteral("openArchive"), QStringLiteral("압축파일 열기(&O)…"),
               QKeySequence(Qt::CTRL | Qt::Key_O), ready, [this] { model_.chooseArchive(); });
    file->addSeparator();
    // This uses `add` rather than `addCommand`, so it closes whichever window is active, a
    // document window included, and does not bring the main window forward.
    add(*file, QStringLiteral("close"), QStringLiteral("닫기(&C)"),
        QKeySequence(Qt::CTRL | Qt::Key_W), [] {
            if (QWidget* window = QApplication::activeWindow()) {
                window->close();
            }
        });

    QMenu* edit = bar.addMenu(QStringLiteral("편집(&E)"));
    add(*edit, QStringLiteral("undo"), QStringLiteral("실행 취소(&U)"), QKeySequence::Undo,
        [] { onFocusedField([](QLineEdit& field) { field.undo(); }); });
    add(*edit, QStringLiteral("redo"), QStringLiteral("다시 실행(&R)"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
        [] { onFocusedField([](QLineEdit& field) { field.redo(); }); });
    edit->addSeparator();
    add(*edit, QStringLiteral("cut"), QStringLiteral("잘라내기(&T)"), QKeySequence::Cut,
        [] { onFocusedField([](QLineEdit& field) { field.cut(); }); });
    add(*edit, QStringLiteral("copy"), QStringLiteral("복사(&C)"), QKeySequence::Copy,
        [] { onFocusedField([](QLineEdit& field) { field.copy(); }); });
    add(*edit, QStringLiteral("paste"), QStringLiteral("붙여넣기(&P)"), QKeySequence::Paste,
        [] { onFocusedField([](QLineEdit& field) { field.paste(); }); });
    add(*edit, QStringLiteral("selectAll"), QStringLiteral("모두 선택(&A)"),
        QKeySequence::SelectAll, [] {
            // In a field its text; in a table that takes several rows (the sources, an archive's
            // entries) every row, as the file managers do.
            auto* table = qobject_cast<QAbstractItemView*>(QApplication::focusWidget());
            // Only a table in extended selection gets Select All; a single-selection table falls
            // through to the field check and does nothing.
            if (table != nullptr &&
                table->selectionMode() == QAbstractItemView::ExtendedSelection) {
                table->selectAll();
                return;
            }
            onFocusedField([](QLineEdit& field) { field.selectAll(); });
        });

    // Extract all, salvage and test share this rule.
    const auto opened = [this] {
        return model_.canUseArchive();
    };
    QMenu* archive = bar.addMenu(QStringLiteral("압축(&A)"));
    addCommand(
        *archive, QStringLiteral("addSources"), QStringLiteral("파일 추가(&A)…"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), [this] { return model_.canAddSources(); },
        [this] { model_.chooseSources(); });
    addCommand(
        *archive, QStringLiteral("createArchive"), QStringLiteral("압축 만들기(&S)…"),
        QKeySequence(Qt::CTRL | Qt::Key_S), [this] { return model_.canCreateArchive(); },
        [this] { model_.chooseArchiveDestination(); });
    archive->addSeparator();
    addCommand(*archive, QStringLiteral("extractArchive"), QStringLiteral("전체 풀기(&E)…"),
               QKeySequence(Qt::CTRL | Qt::Key_E), opened,
               [this] { model_.chooseExtractionDestination(); });
    addCommand(
        *archive, QStringLiteral("extractSelection"), QStringLiteral("선택 항목 풀기(&X)…"),
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E),
        [this] { return model_.canExtractSelection(); },
        [this] { model_.chooseSelectionDestination(); });
    // For an archive that failed to extract because some entries are damaged.
    addCommand(*archive, QStringLiteral("salvageArchive"),
               QStringLiteral("손상되지 않은 파일만 풀기(&D)…"), {}, opened,
               [this] { model_.chooseSalvageDestination(); });
    addCommand(*archive, QStringLiteral("testArchive"), QStringLiteral("압축파일 검사(&T)"), {},
               opened, [this] { model_.testArchive(); });
    // For names that read as valid but wrong in the code page they were read with.
    addCommand(
        *archive, QStringLiteral("reopenWithCodePage"),
        QStringLiteral("다른 코드 페이지로 다시 열기(&P)…"), {},
        [this] { return model_.canReopenWithCodePage(); }, [this] { model_.askForCodePage(); });
    archive->addSeparator();
    // Cancelling goes through `add`, so it leaves the window order alone; `enableWhen` still keeps
    // it disabled when there is nothing to cancel.
    enableWhen(add(*archive, QStringLiteral("cancelOperation"), QStringLiteral("작업 취소(&C)"),
                   QKeySequence(Qt::CTRL | Qt::Key_Period), [this] { model_.cancel(); }),
               [this] { return model_.canCancel(); });
}

void ApplicationMenu::buildWindowMenu(QMenuBar& bar) {
    QMenu* window = bar.addMenu(QStringLiteral("윈도우(&W)"));
    add(*window, QStringLiteral("minimize"), QStringLiteral("최소화(&M)"),
        QKeySequence(Qt::CTRL | Qt::Key_M), [] {
            if (QWidget* active = QApplication::activeWindow()) {
                active->showMinimized();
            }
        });
    add(*window, QStringLiteral("zoom"), QStringLiteral("확대/축소(&Z)"), {}, [] {
        if (QWidget* active = QApplication::activeWindow()) {
            // Toggles between maximized and normal, for example a maximized window returns to its
            // normal size.
            active->isMaximized() ? active->showNormal() : active->showMaximized();
        }
    });
    window->addSeparator();
    add(*window, QStringLiteral("showMain"), QStringLiteral("Marlet 메인 창 보기(&S)"), {},
        [this] { dependencies_.showMainWindow(); });
    add(*window, QStringLiteral("arrangeInFront"), QStringLiteral("모두 앞으로 가져오기(&B)"), {},
        [] {
            // Hidden top-level windows are skipped, so this never shows a closed window.
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (top->isVisible()) {
                    top->raise();
                }
            }
        });
}

void ApplicationMenu::validate() {
    for (const auto& [item, rule] : rules_) {
        // Rules run in the order they were registered, each one independently; one item's rule
        // never reads another item's state.
        item->setEnabled(rule());
    }
    for (const auto& [item, entry] : updateActions_) {
        // Title and tool tip are set again on every pass because the controller can change them
        // between calls, not only the checked state.
        const AppUpdateController::ItemState state = dependencies_.updates->itemState(item);
        entry->setEnabled(state.enabled);
        entry->setChecked(state.checked);
        entry->setText(state.title);
        entry->setToolTip(state.toolTip);
    }
}

void ApplicationMenu::resetPreferences() {
    // With work running, nothing is asked.
    if (dependencies_.hasActiveWork()) {
        return;
    }
    const bool confirmed = dependencies_.confirm(
        QStringLiteral("개인 설정을 초기화할까요?"),
        QStringLiteral("압축 형식·압축 수준·CPU 사용 설정을 기본값으로 돌리고, 기억한 폴더 접근 "
                       "권한을 지웁니다. 원본과 압축파일은 그대로 유지됩니다. 업데이트 설정은 "
                       "별도로 변경할 수 있습니다."),
        QStringLiteral("초기화"));
    // Work may have started while the question was open: then nothing is reset.
    if (!confirmed || dependencies_.hasActiveWork()) {
        return;
    }
    // The model is reset before the remembered folders are dropped. `folderAccess` must be
    // non-null here, even in builds that do not remember folders.
    model_.resetPreferences();
    dependencies_.folderAccess->forgetAll();
}

void ApplicationMenu::forgetFolders() {
    if (dependencies_.confirm(QStringLiteral("기억한 폴더 접근 권한을 지울까요?"),
                              QStringLiteral("진행 중인 작업은 계속됩니다. 다음에 해당 폴더를 "
                                             "사용할 때 접근 허용을 다시 요청할 수 있습니다."),
                              QStringLiteral("권한 지우기"))) {
        // No busy check is made, since running work keeps its access; the question's own text says
        // so.
        dependencies_.folderAccess->forgetAll();
    }
}

void ApplicationMenu::showAbout() {
    // The version is placed unescaped into rich text next to the bold name.
    QMessageBox::about(QApplication::activeWindow(), QStringLiteral("Marlet에 관하여"),
                       QStringLiteral("<b>Marlet</b> ") + QStringLiteral(MARLET_VERSION) +
                           QStringLiteral("<br>가볍고 편한 압축 — 파일과 폴더를 ZIP·7z로 묶고, "
                                          "압축파일을 안전하게 열고 풉니다."));
}

} // namespace corvid::app

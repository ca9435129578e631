/*
 * Provides the shared desktop-test machinery: scripted prompts, a harness holding one main window,
 * tree lookups, screenshots, and a registry of test classes. The prompts log every request in
 * `asked` and answer from per-kind queues. The harness wires those prompts and a recording shell
 * into a `CPellwynDlg`, after clearing the stored user settings. `main` isolates the configuration
 * folder and picks the platform before `QApplication` exists, then runs each registered class, or
 * the one named, through `QTest::qExec`.
 */
#include "desktoptest.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTreeWidget>
#include <QPixmap>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <map>
#include <memory>

#include "ui/core/scanfollower.h"
#include "ui/pellwyn/style.h"
#include "ui/pellwyn/usersettings.h"

namespace desktoptest {

// Runs before every test function. The negative lookahead at the start makes any warning fail the
// test unless its text begins with one of the listed environment messages.
void DesktopTestCase::init() {
  // A popup menu asks to grab the keyboard, which the offscreen platform cannot either.
  QTest::failOnWarning(QRegularExpression(
      QStringLiteral("^(?!This plugin does not support (propagateSizeHints|raise)\\(\\)|This plugin does not "
                     "support grabbing the keyboard|QStandardPaths: XDG_RUNTIME_DIR not set)")));
}

namespace {
// The next scripted answer, or what a cancelled dialog gives.
template <class T>
T Take(std::deque<T>& answers, T cancelled) {
  // An unscripted dialog gets the cancelled value. For example, `AskYesNo` with an empty `yesNo`
  // returns false.
  if (answers.empty()) return cancelled;
  // Answers come out first in, first out, so `yesNo = {false, true}` refuses the first question
  // and accepts the second.
  T answer = std::move(answers.front());
  answers.pop_front();
  return answer;
}
}  // namespace

int ScriptedPrompts::Count(const std::string& kind) const {
  int n = 0;
  // The bool comparison adds 0 or 1 for each entry.
  for (const Asked& a : asked) n += a.kind == kind;
  return n;
}

std::string ScriptedPrompts::Last(const std::string& kind) const {
  // Walks backwards so the newest entry of that kind is returned.
  for (auto it = asked.rbegin(); it != asked.rend(); ++it)
    if (it->kind == kind) return it->text;
  return std::string();
}

bool ScriptedPrompts::AskYesNo(const std::string& title, const std::string& text) {
  asked.push_back({"question", title, text});
  return Take(yesNo, false);
}

void ScriptedPrompts::Inform(const std::string& title, const std::string& text) {
  asked.push_back({"info", title, text});
}

std::optional<std::string> ScriptedPrompts::OpenFile(const std::string& filter) {
  // `OpenFile`, `SaveFile` and `ChooseFolder` all draw from the one `files` queue, so its answers
  // are consumed in the order the dialogs are asked.
  asked.push_back({"open", "", filter});
  return Take(files, std::optional<std::string>());
}

std::vector<std::string> ScriptedPrompts::OpenFiles(const std::string& filter) {
  // When no file sets are scripted, this records nothing itself and leaves the call to the base
  // class.
  if (fileSets.empty()) return IPrompts::OpenFiles(filter);
  asked.push_back({"open", "", filter});
  return Take(fileSets, std::vector<std::string>());
}

std::optional<std::string> ScriptedPrompts::SaveFile(const std::string& filter, const std::string&) {
  asked.push_back({"save", "", filter});
  return Take(files, std::optional<std::string>());
}

std::optional<std::string> ScriptedPrompts::ChooseFolder(const std::string& title, const std::string&) {
  asked.push_back({"folder", title, ""});
  return Take(files, std::optional<std::string>());
}

int ScriptedPrompts::ChooseVersion(int preselected) {
  asked.push_back({"version", "", std::to_string(preselected)});
  return Take(versions, 0);
}

int ScriptedPrompts::ChooseBackupSet(const CBackupReader& reader) {
  asked.push_back({"set", "", ""});
  // Runs before the answer is taken, so the hook can inspect the reader or still push onto `sets`.
  if (onChooseSet) onChooseSet(reader);
  return Take(sets, -1);
}

Harness::Harness(std::function<CreatedEngine(int version)> createEngine,
                 std::function<std::unique_ptr<IExportRunner>()> createExportRunner) {
  // Every window starts as on a first run: nothing an earlier test left is remembered.
  OpenUserSettings()->clear();
  CPellwynDlg::Services services;
  services.prompts = &prompts;
  services.shell = &shell;
  services.splashDelayMs = -1;
  // With an engine factory, only `backup` is filled from `IsBackupFile`; every other fact keeps
  // its default.
  if (createEngine) {
    detect = [](const std::string& path) {
      uicore::SourceFacts facts;
      facts.backup = uicore::IsBackupFile(path);
      return facts;
    };
  }
  services.createEngine = std::move(createEngine);
  services.createExportRunner = std::move(createExportRunner);
  // Reads `detect` at each call, so a test may replace it after construction. The capture of
  // `this` ties the window to this Harness object.
  services.detectSource = [this](const std::string& path) { return detect ? detect(path) : uicore::DetectSource(path); };
  // `window` is declared last, so it is destroyed before the prompts and shell it points to.
  window = std::make_unique<CPellwynDlg>(services);
  // The size the tests' pictures and pixel positions are made for, whatever the screen.
  window->resize(1024, 740);
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window.get()));
}

QTreeWidget* Harness::Tree() const { return Find<QTreeWidget>("id1001"); }
// Follows the window tree's first top-level item to its first child; `Folder(i)` is that node's
// i-th child.
QTreeWidgetItem* Harness::Database() const { return Tree()->topLevelItem(0)->child(0); }
QTreeWidgetItem* Harness::Folder(int i) const { return Database()->child(i); }
QTableWidget* Harness::List() const { return Find<QTableWidget>("id1002"); }
QPlainTextEdit* Harness::TextBox() const { return Find<QPlainTextEdit>("id1003"); }

void Harness::Trigger(int id) const {
  QAction* action = window->CommandAction(id);
  // `qFatal` ends the whole run, not only the current test.
  if (!action) qFatal("no command %d", id);
  action->trigger();
}

testsupport::CatalogEngine* Harness::AdoptFake(int version) {
  auto* engine = new testsupport::CatalogEngine();
  CreatedEngine created;
  created.engine.reset(engine);
  created.version = FindEngineVersion(version);
  // The engine's ownership passes to the window through `created.engine`; the raw pointer returned
  // stays usable while the window holds the engine.
  window->Engines().Adopt(std::move(created));
  return engine;
}

QStringList ChildTexts(const QTreeWidgetItem* item) {
  QStringList texts;
  for (int i = 0; i < item->childCount(); ++i) texts << item->child(i)->text(0);
  return texts;
}

// Returns the first child whose text matches, or nullptr.
QTreeWidgetItem* Child(const QTreeWidgetItem* item, const QString& text) {
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

QString SaveScreenshot(QWidget* widget, const QString& name) {
  QDir dir(QStringLiteral(PELLWYN_SCREENSHOT_DIR));
  dir.mkpath(QStringLiteral("."));
  const QString path = dir.filePath(name + QStringLiteral(".png"));
  widget->grab().save(path);
  return path;
}

namespace {

std::map<std::string, Factory>& Registry() {
  // A function-local static is built on first use, so `Register` calls made from other files'
  // static initializers do not depend on initialization order.
  static std::map<std::string, Factory> registry;
  return registry;
}

}  // namespace

bool Register(const char* name, Factory factory) {
  // A second registration under the same name replaces the first. The true result lets
  // `DESKTOP_TEST` initialize a static bool.
  Registry()[name] = std::move(factory);
  return true;
}

}  // namespace desktoptest

int main(int argc, char** argv) {
  // What the windows remember goes to a configuration folder of this run, never the user's.
  std::string config = (std::filesystem::temp_directory_path() / "corvane-desktop-tests-XXXXXX").string();
  // `mkdtemp` replaces the trailing XXXXXX in place through the writable `data()`.
  if (!mkdtemp(config.data())) return 2;
  // Set before `QApplication` and any `QSettings` exist, so every stored setting lands in the
  // temporary folder.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config));
  struct RemoveAtExit {
    std::string path;
    ~RemoveAtExit() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeConfig{config};
  // A platform the caller already chose is kept; otherwise offscreen is used.
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                     : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  ApplyProgramStyle(app);
  // desktop_tests [Class] [Qt Test arguments]
  QStringList args = app.arguments();
  QString only;
  // For example, `desktop_tests ExportDialogsTest -v2` selects that class, and only `-v2` reaches
  // `qExec`.
  if (args.size() > 1 && !args[1].startsWith(QLatin1Char('-'))) only = args.takeAt(1);
  int failures = 0;
  int ran = 0;
  // `std::map` order makes classes run alphabetically by name.
  for (auto& [name, factory] : desktoptest::Registry()) {
    if (!only.isEmpty() && only != QString::fromStdString(name)) continue;
    std::unique_ptr<QObject> test(factory());
    // `qExec` returns the number of failed test functions.
    failures += QTest::qExec(test.get(), args);
    ++ran;
  }
  // Reached when the named class matches no registration.
  if (ran == 0) {
    std::fprintf(stderr, "no test class named %s\n", qPrintable(only));
    return 2;
  }
  return failures == 0 ? 0 : 1;
}

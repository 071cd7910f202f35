// Refusals and paths: the start button's refusals (missing fields, an image
// that does not exist, an output that does, % in a path, No to the
// confirmation), output paths it refuses before it asks, and the program's
// refusal to start without DiskPart.
#include "e2e/driver_win.h"

namespace e2e {

int refusalsScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), dir = a.at("dir");
  const Text missing = dir + "\\no such image.GHO";
  const Text existing = dir + "\\exists.WIM";
  const Text fresh = dir + "\\new.WIM";
  const Text percentDir = dir + "\\100%";
  writeFile(existing, "");
  CreateDirectoryA(percentDir.c_str(), nullptr);
  CopyFileA(gho.c_str(), (percentDir + "\\sample.GHO").c_str(), FALSE);

  expectRefusal(app, main, "", "", "请选择Ghost镜像文件！");
  expectRefusal(app, main, "", fresh, "请选择Ghost镜像文件！");
  expectRefusal(app, main, missing, fresh, "Ghost镜像文件不存在！");
  expectRefusal(app, main, gho, "", "请选择转换后WIM/ESD保存路径！");
  expectRefusal(app, main, gho, existing, OUTPUT_EXISTS);
  // A folder is refused as one (a typed folder path without the extension
  // gets it appended, so the folder bears it); so is a folder as the image.
  expectRefusal(app, main, gho, dir + "\\folder.WIM", "保存路径是一个文件夹,请给出文件名！");
  expectRefusal(app, main, dir, fresh, "Ghost镜像文件路径是一个文件夹,请选择.GHO文件！");
  // Names Windows would not make as typed.
  expectRefusal(app, main, gho, dir + "\\sub.\\x.WIM",
                "保存路径中的名称\"sub.\"不能以空格或点结尾！");
  expectRefusal(app, main, gho, dir + "\\CON.WIM",
                "保存路径中的名称\"CON.WIM\"是设备名,不能使用！");
  // % would be expanded on the command lines the paths travel on.
  const Text percentRefusal = PERCENT_REFUSAL;
  expectRefusal(app, main, gho, percentDir + "\\out.WIM", percentRefusal);
  expectRefusal(app, main, percentDir + "\\sample.GHO", fresh, percentRefusal);

  // No to the confirmation: nothing starts, nothing changes.
  setTextOf(main.gho, gho);
  setTextOf(main.out, fresh);
  clickButton(main, 按钮3, "按钮3");
  answerBox(waitBox(app, 15000), CONFIRM, IDNO, "No to the confirmation");
  // A task-modal box's windows are enabled again after it has closed, not
  // with it; the refusals above wait for that the same way.
  check(waitUntil([&] { return app.main() != nullptr && IsWindowEnabled(main.top); }, 5000),
        "No to the confirmation: the main window stays, enabled");
  // The program is past the No once it takes the next click: the start asks
  // again. A job the No had started would have hidden the main window and
  // opened its progress window before that click came to be handled.
  clickButton(main, 按钮3, "按钮3");
  const Box again = waitBox(app, 15000);
  check(app.progress() == nullptr, "No to the confirmation: no progress window opened");
  answerBox(again, CONFIRM, IDNO, "No to the confirmation, asked again");
  check(waitUntil([&] { return app.main() != nullptr && IsWindowEnabled(main.top); }, 5000),
        "No to the confirmation, asked again: the main window stays, enabled");
  checkEqual(textOf(main.gho), gho, "No to the confirmation: 编辑框1 unchanged");
  checkEqual(textOf(main.out), fresh, "No to the confirmation: 编辑框2 unchanged");
  check(GetFileAttributesA(fresh.c_str()) == INVALID_FILE_ATTRIBUTES,
        "No to the confirmation: no output file");
  // The drawn close button ends the program at once, like the exit button.
  exitWith(app, main, 图形按钮1, "图形按钮1");
  return 0;
}

// Output paths the start button refuses before it asks: nothing is made and
// no tool runs. Then a conversion in the same program.
int outputPathsScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), dir = a.at("dir"), out = a.at("out");
  Text freeDrive;
  for (char letter = 'J'; letter <= 'Z' && freeDrive.empty(); ++letter) {
    const Text root = Text(1, letter) + ":\\";
    if (GetDriveTypeA(root.c_str()) == DRIVE_NO_ROOT_DIR) freeDrive = root;
  }
  if (!check(!freeDrive.empty(), "output paths: a free drive letter from J: on")) return 1;
  // A file where the output's folder would have to be made.
  const Text blocker = dir + "\\blocker";
  check(writeFile(blocker, ""), "output paths: the file in the way is made");
  // Where a relative path would land for the program, which runs in its
  // own folder (C: in its root).
  const Text appDir = a.at("app").substr(0, a.at("app").find_last_of('\\'));
  const Text NOT_FULL = "保存路径必须是完整路径！";
  const struct {
    Text path, message, landing;
  } cases[] = {
      {freeDrive + "out.WIM", "保存路径所在的分区" + freeDrive.substr(0, 2) + "不存在！",
       freeDrive + "out.WIM"},
      {freeDrive + "new\\out.WIM", "保存路径所在的分区" + freeDrive.substr(0, 2) + "不存在！",
       freeDrive + "new"},
      {"out.WIM", NOT_FULL, appDir + "\\out.WIM"},
      {"\\out.WIM", NOT_FULL, appDir.substr(0, 2) + "\\out.WIM"},
      {"C:out.WIM", NOT_FULL, "C:\\out.WIM"},
      {blocker + "\\sub\\out.WIM",
       "无法写入保存路径所在的文件夹" + blocker + "\\sub\\,请换一个文件夹！", blocker + "\\sub"},
  };
  ToolWatch watch({}, 10);
  for (const auto& c : cases) {
    check(!exists(c.landing), "output paths: nothing at " + shown(c.landing) + " before");
    expectRefusal(app, main, gho, c.path, c.message);
    check(!exists(c.landing), "output paths: nothing at " + shown(c.landing) + " after");
  }
  const std::string started = startedBy(watch.stop(), app.pid());
  check(started.empty(), "output paths: the program started no process:" + started);
  Shots none;
  convertOnce(app, main, gho, out, "WIM", none, "output paths, then a conversion");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

// The program refuses to start (the test has taken DiskPart away): its message
// instead of the main window, and OK ends it with exit code 0. The main window
// is looked for all along, up to the program's end.
int startupRefusalScenario(const Args& a) {
  App app;
  if (!app.start(a.at("app"))) return 1;
  bool mainSeen = false;
  const auto mainShows = [&] {
    if (app.main()) mainSeen = true;
  };
  waitUntil(
      [&] {
        mainShows();
        return app.box() != nullptr || !app.running();
      },
      90000);
  const Box b = waitBox(app, 0);
  answerBox(b, "本系统不存在DiskPart组件,程序无法继续！", IDOK, "start-up refusal");
  waitUntil(
      [&] {
        mainShows();
        return !app.running();
      },
      15000);
  check(!mainSeen, "start-up refusal: no main window, from the start to the end");
  app.endsWithZero(0);
  return 0;
}

}  // namespace e2e

// The program under another system code page than 936 (e2e/cases/codepage.sh
// starts the driver and the program under 1252): the code pages as the
// system gives them, and the main window's texts read and pictured.
#include "e2e/driver_win.h"

namespace e2e {

namespace {

// The main window's format label and caption.
const Place FORMAT_LABEL{16, 157, 95, 16};
const Text MAIN_CAPTION = "蓝岳Ghost镜像一键转换WIM/ESD";

}  // namespace

// The system's ANSI and OEM code pages as results; with window=1 the main
// window opens, its picture is taken (shots) and a label's text, read
// through WM_GETTEXT across processes, is the program's own.
int codePageScenario(const Args& a) {
  result("acp", std::to_string(GetACP()));
  result("oemcp", std::to_string(GetOEMCP()));
  if (!a.count("window")) return 0;
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  Shots shots;
  if (a.count("shots")) shots.dir = a.at("shots");
  shots.take(app.main(), "main-window.png", true);
  checkEqual(textOf(controlAt(app.main(), FORMAT_LABEL)),
             "请选择转换格式:", "the format label reads as the program wrote it");
  checkEqual(textOf(app.main()).substr(0, MAIN_CAPTION.size()), MAIN_CAPTION,
             "the main window's caption reads as the program wrote it");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

}  // namespace e2e

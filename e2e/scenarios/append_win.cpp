// An output that exists, through the windows: the start button asks whether
// the image is to be appended; No keeps the refusal, Yes appends it and the
// report names its index.
#include "e2e/driver_win.h"

namespace e2e {

int appendWindowScenario(const Args& a) {
  App app;
  MainView main;
  if (!app.start(a.at("app")) || !openMain(app, main)) return 1;
  const Text gho = a.at("gho"), out = a.at("out");
  Shots none;
  convertOnce(app, main, gho, out, "WIM", none, "first job");

  // No: the refusal of today, the file left alone.
  expectRefusal(app, main, gho, out, OUTPUT_EXISTS);

  fillRequest(main, gho, out, "WIM");
  clickButton(main, 按钮3, "按钮3");
  const Box question = waitBox(app, 15000);
  check(question.hwnd && GetDlgItem(question.hwnd, IDYES) && GetDlgItem(question.hwnd, IDNO),
        "append: the question has Yes and No");
  check(question.mainDisabled, "append: the main window is disabled during the question");
  answerBox(question, APPEND_QUESTION, IDYES, "append: question");
  const Box confirmation = waitBox(app, 15000);
  if (!answerBox(confirmation, CONFIRM, IDYES, "append: confirmation")) return 1;
  JobSeen seen = followJob(app, none, 600000, 20);
  checkJobTexts(seen, gho, out, "append");
  checkSuccess(seen, "append");
  const SizesReport report = parseSizesReport(seen.box.text);
  check(report.appended == 2,
        "append: the report names the second image (" + std::to_string(report.appended) + ")");
  checkEqual(temporaryWimBeside(out), "", "append: no file of the run's beside the output");
  if (seen.box.hwnd) answerBox(seen.box, seen.box.text, IDOK, "append: report");
  expectMainBack(app, main, gho, out, main.format(), seen, "append");
  exitWith(app, main, 按钮2, "按钮2");
  return 0;
}

}  // namespace e2e

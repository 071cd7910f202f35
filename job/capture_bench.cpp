// How long one tick of the capture's progress timer takes on a full captured
// text (30000 bytes) whose last 15 bytes miss, so that the whole text is split.
#include <benchmark/benchmark.h>

#include "job/stages.h"

namespace {

using job::Text;

struct TextView : job::ProgressView {
  Text captured;
  Text status;
  void setText(job::Label, const Text& t) override { status = t; }
  Text text(job::Label) override { return status; }
  void setCaption(const Text&) override {}
  void hide() override {}
  void destroy() override {}
  void setTimer(job::Timer, int32_t) override {}
  void setProgressPercent(int32_t) override {}
  Text capturedText() override { return captured; }
};

struct NoSystem : job::System {
  job::RunResult runCaptured(const Text&) override { return {}; }
  void cancelCapturedRuns() override {}
  bool driveRootAnswers(const Text&) override { return false; }
  bool driveLetterTaken(const Text&) override { return false; }
  bool isFixedDrive(const Text&) override { return false; }
  bool fileExists(const Text&) override { return false; }
  Text fileVersion(const Text&) override { return ""; }
  Text fileHead(const Text&, size_t) override { return ""; }
  std::vector<Text> createDirectoryChain(const Text&) override { return {}; }
  Text qualifyPath(const Text& p) override { return p; }
  void deleteFile(const Text&) override {}
  bool writeToolFile(const Text&, const Text&) override { return false; }
  bool writeListerPayload(const Text&) override { return false; }
  void releaseToolFile(const Text&) override {}
  bool writeLog(const Text&, const Text&) override { return false; }
  int64_t fileSize(const Text&) override { return 0; }
  int64_t freeBytes(const Text&) override { return -1; }
  bool keepsAccessRights(const Text&) override { return false; }
  std::optional<std::string> readVolumeFile(const Text&, const Text&, size_t) override {
    return std::nullopt;
  }
  bool volumeFolderExists(const Text&, const Text&) override { return false; }
  Text fileSystemName(const Text&) override { return ""; }
  std::optional<bool> isCompressed(const Text&) override { return std::nullopt; }
  std::optional<Text> volumeLabel(const Text&) override { return std::nullopt; }
  std::optional<uint32_t> volumeDiskNumber(const Text&) override { return std::nullopt; }
  std::optional<uint32_t> vhdDiskNumber(const Text&) override { return std::nullopt; }
  uint64_t uniqueNumber() override { return 0; }
  Text systemDriveRoot() override { return "C:\\"; }
  std::vector<Text> fixedDrives() override { return {}; }
  fs::EntryState holdEntry(const Text&) override { return {}; }
  fs::EntryState createOwnFolder(const Text&) override { return {}; }
  bool removeEntry(const Text&) override { return false; }
  void releaseEntry(const Text&) override {}
  std::vector<Text> recordedFolderIds() override { return {}; }
  void recordFolderIds(const std::vector<Text>&) override {}
  bool moveEntry(const Text&, const Text&, const Text&) override { return true; }
  std::vector<job::MadeEntry> recordedMadeEntries() override { return {}; }
  void recordMadeEntries(const std::vector<job::MadeEntry>&) override {}
  std::optional<job::FileFacts> fileFacts(const Text&) override { return std::nullopt; }
  std::optional<job::FileFacts> holdUnshared(const Text&) override { return std::nullopt; }
  void releaseUnshared(const Text&) override {}
  bool createNewFile(const Text&) override { return false; }
  bool copyFileData(const Text&, const Text&) override { return false; }
  std::optional<job::WimFacts> wimFacts(const Text&) override { return std::nullopt; }
  bool replaceFile(const Text&, const Text&) override { return false; }
  std::vector<uint32_t> capturedRunProcessIds() override { return {}; }
  std::vector<job::WindowId> windowsOfProcess(uint32_t) override { return {}; }
  Text windowClassName(job::WindowId) override { return ""; }
  Text windowText(job::WindowId) override { return ""; }
  void minimiseWindow(job::WindowId) override {}
  uint32_t startSession(const std::vector<job::SessionVariable>&) override { return 0; }
  int32_t sendLine(const Text&) override { return 0; }
  bool startReader() override { return false; }
  bool stopSession() override { return false; }
  job::SessionToolState sessionTool(const Text&) override { return {}; }
  Text ghoFieldText() override { return ""; }
  Text outputFieldText() override { return ""; }
};

void CaptureProgressTickOnAFullText(benchmark::State& state) {
  TextView view;
  const Text line = "[  42% ] Capturing progress: 1 mins 3 secs remaining\r\n";
  while (view.captured.size() + line.size() <= 30000 - 20) view.captured += line;
  view.captured += "[  43% ] Capturing";  // a partial line: the last 15 bytes miss
  view.captured.resize(30000, ' ');
  NoSystem system;
  job::JobState s;
  job::JobStages stages(s, view, system);
  for (auto _ : state) {
    stages.captureProgressTick();
    benchmark::DoNotOptimize(view.status);
  }
  if (view.status != "正在转换GHO,已完成 42%") state.SkipWithError("progress not found");
}
BENCHMARK(CaptureProgressTickOnAFullText)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#include <gtest/gtest.h>

#include "app/command_line.h"

namespace app {
namespace {

TEST(ParseCommandLine, AcceptedForms) {
  {
    const ParsedCommandLine p = parseCommandLine({"/gho", "D:\\a.GHO", "/out", "E:\\a.wim"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.args.images, std::vector<Text>{"D:\\a.GHO"});
    EXPECT_EQ(p.args.output, "E:\\a.wim");
    EXPECT_FALSE(p.args.format.has_value());
    EXPECT_FALSE(p.args.quiet);
  }
  {
    // Switches in any case and order; values keep theirs.
    const ParsedCommandLine p = parseCommandLine(
        {"/QUIET", "/Format", "ESD", "/gho", "a.GHO", "/OutDir", "E:\\Out", "/GHO", "b.gho"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.args.images, (std::vector<Text>{"a.GHO", "b.gho"}));
    EXPECT_EQ(p.args.outputDir, "E:\\Out");
    EXPECT_EQ(p.args.format, OutputFormat::Esd);
    EXPECT_TRUE(p.args.quiet);
  }
  {
    // The image's name, description and edition, cleaned as a hive's are.
    const ParsedCommandLine p = parseCommandLine(
        {"/gho", "a.GHO", "/out", "x.wim", "/NAME", "\" & echo x > C:\\pwned.txt & \"",
         "/description", "我的 系统%PATH%", "/flags", "Pro\"fessional"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.args.imageName, "echo x C:pwned.txt");
    EXPECT_EQ(p.args.imageDescription, "我的 系统PATH");
    EXPECT_EQ(p.args.imageFlags, "Professional");
    EXPECT_EQ(parseCommandLine({"/gho", "a", "/out", "x"}).args.imageName, "");
  }
  {
    // With /append several images go into one output, each in turn.
    const ParsedCommandLine p =
        parseCommandLine({"/gho", "a.GHO", "/APPEND", "/gho", "b.GHO", "/out", "x.wim"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.args.append);
    EXPECT_EQ(p.args.images, (std::vector<Text>{"a.GHO", "b.GHO"}));
    EXPECT_EQ(outputPathFor(p.args, p.args.images[1]), "x.wim");
    EXPECT_FALSE(parseCommandLine({"/gho", "a", "/out", "x"}).args.append);
  }
  // /? wins over everything, also over what is wrong after it.
  EXPECT_TRUE(parseCommandLine({"/?", "/bogus"}).args.help);
  EXPECT_TRUE(parseCommandLine({"/gho", "a", "/help"}).args.help);
}

TEST(ParseCommandLine, BadArgumentsSayWhatIsWrong) {
  struct Case {
    std::vector<Text> argv;
    const char* error;
  } cases[] = {
      {{}, "缺少 /gho"},
      {{"/gho", "a.GHO"}, "缺少 /out 或 /outdir"},
      {{"/out", "x.wim"}, "缺少 /gho"},
      {{"/gho", "a.GHO", "/out", "x.wim", "/verbose"}, "未知的参数: /verbose"},
      {{"a.GHO"}, "未知的参数: a.GHO"},
      {{"/gho"}, "/gho 缺少值"},
      {{"/gho", "/out", "x.wim"}, "/gho 缺少值"},
      {{"/gho", "a.GHO", "/out", ""}, "/out 缺少值"},
      {{"/gho", "a", "/gho", "b", "/out", "x.wim"}, "多个镜像时请用 /outdir 而不是 /out"},
      {{"/gho", "a", "/out", "x.wim", "/outdir", "d"}, "/out 与 /outdir 不能同时使用"},
      {{"/gho", "a", "/out", "x.wim", "/out", "y.wim"}, "/out 只能给出一次"},
      {{"/gho", "a", "/outdir", "d", "/outdir", "e"}, "/outdir 只能给出一次"},
      {{"/gho", "a", "/out", "x", "/format", "swm"}, "/format 只能是 wim 或 esd: swm"},
      {{"/gho", "a", "/out", "x", "/format", "wim", "/format", "esd"}, "/format 只能给出一次"},
      {{"/gho", "a", "/out", "x", "/name", "a", "/name", "b"}, "/name 只能给出一次"},
      {{"/gho", "a", "/out", "x", "/flags", "%^&"}, "/flags 的值无效: %^&"},
      {{"/gho", "a", "/out", "x", "/description", "\"|\""}, "/description 的值无效: \"|\""},
      {{"/gho", "a", "/out", "x", "/name"}, "/name 缺少值"},
  };
  for (const Case& c : cases) {
    const ParsedCommandLine p = parseCommandLine(c.argv);
    EXPECT_EQ(p.error, c.error) << testing::PrintToString(c.argv);
    EXPECT_FALSE(p.args.help);
  }
}

TEST(OutputPath, FollowsFormatOrExtension) {
  struct Case {
    std::vector<Text> argv;
    Text image;
    const char* output;
    OutputFormat format;
  } cases[] = {
      {{"/out", "E:\\x.wim"}, "D:\\a.GHO", "E:\\x.wim", OutputFormat::Wim},
      {{"/out", "E:\\x.Esd"}, "D:\\a.GHO", "E:\\x.Esd", OutputFormat::Esd},
      // No extension of ours: WIM, appended as the format list would.
      {{"/out", "E:\\x"}, "D:\\a.GHO", "E:\\x.WIM", OutputFormat::Wim},
      {{"/out", "E:\\x.img"}, "D:\\a.GHO", "E:\\x.img.WIM", OutputFormat::Wim},
      // /format replaces a trailing .wim/.esd of the other kind.
      {{"/out", "E:\\x.wim", "/format", "esd"}, "D:\\a.GHO", "E:\\x.ESD", OutputFormat::Esd},
      {{"/out", "E:\\x", "/format", "esd"}, "D:\\a.GHO", "E:\\x.ESD", OutputFormat::Esd},
      {{"/out", "E:\\x.esd", "/format", "esd"}, "D:\\a.GHO", "E:\\x.esd", OutputFormat::Esd},
      // A folder: the image's name with the format's extension.
      {{"/outdir", "E:\\out"}, "D:\\img\\win7.GHO", "E:\\out\\win7.WIM", OutputFormat::Wim},
      {{"/outdir", "E:\\"}, "win7.x.gho", "E:\\win7.x.WIM", OutputFormat::Wim},
      {{"/outdir", "E:\\out", "/format", "esd"}, "D:\\xp", "E:\\out\\xp.ESD", OutputFormat::Esd},
      {{"/outdir", "E:\\out"}, "D:\\.gho", "E:\\out\\.gho.WIM", OutputFormat::Wim},
      // 0xB1 0x5C is one character whose trail byte looks like a backslash.
      {{"/outdir", "E:\\\xb1\x5c"}, "a.GHO", "E:\\\xb1\x5c\\a.WIM", OutputFormat::Wim},
  };
  for (const Case& c : cases) {
    std::vector<Text> argv = c.argv;
    argv.insert(argv.begin(), {"/gho", c.image});
    const ParsedCommandLine p = parseCommandLine(argv);
    ASSERT_EQ(p.error, "") << testing::PrintToString(argv);
    const Text out = outputPathFor(p.args, c.image);
    EXPECT_EQ(out, c.output) << testing::PrintToString(argv);
    EXPECT_EQ(formatOf(p.args, out), c.format) << out;
  }
}

TEST(ExitCode, HighestOfAnyImage) {
  using E = ExitCode;
  EXPECT_EQ(combinedExitCode({}), E::Converted);
  EXPECT_EQ(combinedExitCode({E::Converted, E::Converted}), E::Converted);
  EXPECT_EQ(combinedExitCode({E::Converted, E::RestoreFailed, E::Converted}), E::RestoreFailed);
  EXPECT_EQ(combinedExitCode({E::CaptureFailed, E::Refused}), E::CaptureFailed);
  EXPECT_EQ(combinedExitCode({E::Cancelled, E::CaptureFailed}), E::Cancelled);
}

TEST(ExitCode, EachHasTheNumberTheUsageGives) {
  struct Case {
    ExitCode code;
    int number;
    const char* usage;
  } cases[] = {
      {ExitCode::Converted, 0, "0 全部转换完成"},
      {ExitCode::BadArguments, 1, "1 参数错误"},
      {ExitCode::Refused, 2, "2 检查未通过"},
      {ExitCode::RestoreFailed, 3, "3 恢复镜像失败"},
      {ExitCode::CaptureFailed, 4, "4 转换或导出失败"},
      {ExitCode::Cancelled, 5, "5 已取消"},
  };
  for (const char* option : {"/name", "/description", "/flags"}) {
    EXPECT_NE(usageText().find(option), Text::npos) << option;
  }
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(c.code), c.number) << c.usage;
    EXPECT_NE(usageText().find(c.usage), Text::npos) << c.usage;
  }
}

TEST(ExitCode, OfEachJobOutcome) {
  using O = job::JobOutcome;
  struct Case {
    O outcome;
    bool stopRequested;
    int number;
  } cases[] = {
      {O::Converted, false, 0},
      {O::Converted, true, 0},
      {O::RestoreFailed, false, 3},
      {O::RestoreFailed, true, 3},
      {O::CaptureFailed, false, 4},
      {O::CaptureFailed, true, 4},
      {O::Cancelled, false, 5},
      {O::Cancelled, true, 5},
      // The window went before the job ended.
      {O::None, false, 3},
      {O::None, true, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(exitCodeOf(c.outcome, c.stopRequested)), c.number)
        << static_cast<int>(c.outcome) << " " << c.stopRequested;
  }
}

TEST(TypedPaths, SlashesAreSeparatorsAndATrailingBackslashIsAFolder) {
  EXPECT_EQ(withBackslashes("C:/wim/a b/sys.WIM"), "C:\\wim\\a b\\sys.WIM");
  EXPECT_EQ(withBackslashes("rel/\x95\x5c.WIM"), "rel\\\x95\x5c.WIM");
  struct Case {
    const char* path;
    bool folder;
  } cases[] = {{"C:\\wim\\", true},
               {"C:\\wim", false},
               {"", false},
               {"C:\\\x95\x5c", false},  // a GBK character whose trail byte is 0x5C
               {"C:\\\x95\x5c\\", true}};
  for (const Case& c : cases) EXPECT_EQ(endsWithBackslash(c.path), c.folder) << c.path;
}

TEST(ProgressPercent, OnlyAToolsPercentage) {
  struct Case {
    const char* status;
    std::optional<double> percent;
  } cases[] = {
      {"正在恢复镜像,已完成 23%", 23},
      {"正在转换GHO,已完成 100%", 100},
      {"正在导出ESD,已完成 12.5%", 12.5},
      {"正在导出ESD,已完成 0.0%", 0},
      {"恢复镜像完成,正在转换...", std::nullopt},
      {"正在恢复Ghost镜像,请稍候....", std::nullopt},
      {"转换GHO执行完成！", std::nullopt},
      {"已完成 %", std::nullopt},
      {"正在转换GHO,已完成 1x%", std::nullopt},
      {"正在转换GHO,已完成 101%", std::nullopt},
      {"正在转换GHO,已完成 1.2.3%", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(progressPercent(c.status), c.percent) << c.status;
}

// What a /quiet run redirected to a file shows: every stage with its time,
// a tool's percentage at each new tenth, nothing twice.
TEST(ProgressLines, ToAFileEveryStageAndEachTenth) {
  ProgressLines lines(false);
  struct Step {
    const char* status;
    const char* written;
  } steps[] = {
      {"正在一键转换Ghost镜像....", "[09:00:00] 正在一键转换Ghost镜像....\r\n"},
      {"正在创建缓存分区,请稍后...", "[09:00:00] 正在创建缓存分区,请稍后...\r\n"},
      {"正在创建缓存分区,请稍后...", ""},
      {"正在恢复Ghost镜像,请稍候....", "[09:00:00] 正在恢复Ghost镜像,请稍候....\r\n"},
      {"正在恢复镜像,已完成 3%", "[09:00:00] 正在恢复镜像,已完成 3%\r\n"},
      {"正在恢复镜像,已完成 7%", ""},
      {"正在恢复镜像,已完成 10%", "[09:00:00] 正在恢复镜像,已完成 10%\r\n"},
      {"正在恢复镜像,已完成 35%", "[09:00:00] 正在恢复镜像,已完成 35%\r\n"},
      {"正在恢复镜像,已完成 39%", ""},
      {"正在恢复镜像,已完成 100%", "[09:00:00] 正在恢复镜像,已完成 100%\r\n"},
      {"恢复镜像完成,正在转换...", "[09:00:00] 恢复镜像完成,正在转换...\r\n"},
      // A new tool's percentages start their tenths over.
      {"正在转换GHO,已完成 2%", "[09:00:00] 正在转换GHO,已完成 2%\r\n"},
      {"正在转换GHO,已完成 100%", "[09:00:00] 正在转换GHO,已完成 100%\r\n"},
      {"转换完成,正在导出ESD...", "[09:00:00] 转换完成,正在导出ESD...\r\n"},
      {"正在导出ESD,已完成 0.0%", "[09:00:00] 正在导出ESD,已完成 0.0%\r\n"},
      {"正在导出ESD,已完成 9.9%", ""},
      {"正在导出ESD,已完成 10.0%", "[09:00:00] 正在导出ESD,已完成 10.0%\r\n"},
      {"转换GHO执行完成！", "[09:00:00] 转换GHO执行完成！\r\n"},
  };
  for (const Step& step : steps) EXPECT_EQ(lines.status(step.status, "09:00:00"), step.written);
  EXPECT_EQ(lines.finish(), "");
}

// On a console the percentage is one line rewritten in place, wiped where a
// longer one stood, and ended before the next line or message.
TEST(ProgressLines, OnAConsoleThePercentageStaysOnOneLine) {
  ProgressLines lines(true);
  EXPECT_EQ(lines.status("正在恢复Ghost镜像,请稍候....", "09:00:00"),
            "[09:00:00] 正在恢复Ghost镜像,请稍候....\r\n");
  EXPECT_EQ(lines.status("正在恢复镜像,已完成 9%", "09:00:01"),
            "\r[09:00:01] 正在恢复镜像,已完成 9%");
  EXPECT_EQ(lines.status("正在恢复镜像,已完成 10%", "09:00:02"),
            "\r[09:00:02] 正在恢复镜像,已完成 10%");
  EXPECT_EQ(lines.status("正在恢复镜像,已完成 10%", "09:00:03"), "");
  // "正在转换GHO" is a byte shorter than "正在恢复镜像": a blank wipes it.
  EXPECT_EQ(lines.status("正在转换GHO,已完成 10%", "09:00:04"),
            "\r[09:00:04] 正在转换GHO,已完成 10% ");
  EXPECT_EQ(lines.status("正在转换GHO,已完成 9.5%", "09:00:04"),
            "\r[09:00:04] 正在转换GHO,已完成 9.5%");
  EXPECT_EQ(lines.status("正在转换GHO,已完成 10%", "09:00:05"),
            "\r[09:00:05] 正在转换GHO,已完成 10% ");
  // A stage's line ends the one in place first.
  EXPECT_EQ(lines.status("转换GHO执行完成,正在处理...", "09:00:06"),
            "\r\n[09:00:06] 转换GHO执行完成,正在处理...\r\n");
  EXPECT_EQ(lines.finish(), "");
  EXPECT_EQ(lines.status("正在导出ESD,已完成 12.5%", "09:00:07"),
            "\r[09:00:07] 正在导出ESD,已完成 12.5%");
  EXPECT_EQ(lines.finish(), "\r\n");
  EXPECT_EQ(lines.finish(), "");
  // Without a clock, as the log writes them.
  ProgressLines log(false);
  EXPECT_EQ(log.status("正在恢复镜像,已完成 50%", ""), "正在恢复镜像,已完成 50%\r\n");
}

}  // namespace
}  // namespace app

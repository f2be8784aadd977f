/*
 * Checks how the command line is answered before the application starts. The answer holds the text
 * for each output stream and an optional exit code: a code ends the program, as for help and
 * version, and none lets it go on. Unknown arguments produce one warning line each and never an
 * exit code.
 */
#include <gtest/gtest.h>

#include "app/ProgramOptions.h"

namespace orbelline {
namespace {

TEST(ProgramOptions, HelpAndVersionAnswerAndEndTheProgram) {
  const CommandLineAnswer help = answerCommandLine({"/usr/bin/orbelline-live", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  // The usage line shows the fixed program name, not the path the program was called by.
  EXPECT_TRUE(help.out.starts_with("Usage: orbelline-live [OPTION]...\n"));
  for (const char* option : {"--camera", "--delay", "--camerasound", "--wait", "--snapshot",
                             "--testrecord", "--quit", "--measure", "--keepwork", "--clapsync",
                             "--clapearly", "--version"})
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  EXPECT_EQ(answerCommandLine({"orbelline-live", "--quit", "-h"}).exitCode, 0);

  const CommandLineAnswer version = answerCommandLine({"./orbelline-live", "--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "orbelline-live " + programVersion() + "\n");
  EXPECT_TRUE(version.err.empty());
}

TEST(ProgramOptions, UnknownArgumentsAreWarnedAboutAndTheProgramGoesOn) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // A trailing --camera without its value draws no warning. The form --camera=x counts as unknown,
  // because the value is expected as an argument of its own.
  const Case cases[] = {
      {{"orbelline-live"}, ""},
      {{"orbelline-live", "--camera", "Test Pattern", "--testrecord", "9", "--snapshot", "/tmp/x",
        "--quit", "--wait", "--delay", "120", "--camerasound", "bench_mic2", "--measure",
        "--keepwork"}, ""},
      // Values are skipped even when they look like options; Qt's own options pass.
      {{"orbelline-live", "--camera", "--frobnicate", "-platform", "offscreen", "-style=fusion",
        "--reverse"}, ""},
      {{"orbelline-live", "--frobnicate", "--camera"},
       "orbelline-live: ignoring unknown option '--frobnicate' (see --help)\n"},
      {{"orbelline-live", "--camera=x", "stray"},
       "orbelline-live: ignoring unknown option '--camera=x' (see --help)\n"
       "orbelline-live: ignoring unknown argument 'stray' (see --help)\n"},
  };
  for (const Case& c : cases) {
    const CommandLineAnswer answer = answerCommandLine(c.args);
    // The last argument labels a failure, which works because each row has at least the program
    // name.
    EXPECT_FALSE(answer.exitCode.has_value()) << c.args.back();
    EXPECT_EQ(answer.err, c.err) << c.args.back();
    EXPECT_TRUE(answer.out.empty());
  }
}

}  // namespace
}  // namespace orbelline

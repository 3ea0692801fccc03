// The real binary's command line: --help and --version, "--" before a file
// name, and the line on standard error that names a file that does not open
// while standard output stays as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "e2e_support.h"
#include "pty_control.h"

using OptionsE2e = E2eTest;
using DiagnosticE2e = E2eTest;

// Each run goes in a fixed order: options filled, program launched, exit awaited, and only then
// the output files read, since they are complete only once the process has ended.
TEST_F(OptionsE2e, HelpAndVersionWriteStandardOutputOnlyAndExit0)
{
    struct {
        const char* option;
        const char* stdout_file; // empty: a file in the test's directory
        const char* starts;      // what standard output starts with
        const char* errors;      // standard error
        const char* exit;
    } const CASES[] = {
        {"--help", "", "Usage: zorek FILE\n", "", "exit 0"},
        {"--version", "", "ZOREK version 2.0\n", "", "exit 0"},
        {"--help", "/dev/full", "", "zorek: write error: No space left on device\n", "exit 1"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(std::string(c.option) + " > " + c.stdout_file);
        run_options options;
        // Nothing in this test creates ignored.scr, so exit 0 with empty standard error shows that
        // the option wins over the name after it.
        options.args = {c.option, "ignored.scr"};
        options.stdout_file = c.stdout_file[0] != '\0' ? c.stdout_file : dir + "/out.txt";
        options.stderr_file = dir + "/err.txt";
        launch(options);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit);
        // Linux refuses each write to /dev/full with ENOSPC, but reading it gives zero bytes
        // without end, so that case takes an empty string instead of reading the output back.
        std::string out = c.stdout_file[0] != '\0' ? "" : read_file(options.stdout_file);
        // Only the start is compared: substr stops at the end of a shorter output, which then
        // differs from c.starts. For the /dev/full case the length is 0, and this check holds
        // trivially.
        EXPECT_EQ(out.substr(0, std::strlen(c.starts)), c.starts) << out;
        EXPECT_EQ(read_file(options.stderr_file), c.errors);
        // No banner, no cursor query, no mode change: the terminal saw nothing.
        EXPECT_EQ(term.output, "") << describe_terminal();
        expect_terminal_restored(&term);
    }
    // out.txt holds what the --version case left, because the case after it wrote to /dev/full. A
    // new last case that uses out.txt would change what is read here.
    std::string version = read_file(dir + "/out.txt");
    EXPECT_EQ(version, "ZOREK version 2.0\n") << "one line, and the banner's version";
}

TEST_F(OptionsE2e, TheHelpAndTheManualPageTellOneTruthOfCtrlC)
{
    // Ctrl-C ends zorek at any moment, as the terminal's signal key.
    run_options options;
    options.args = {"--help"};
    options.stdout_file = dir + "/help.txt";
    launch(options);
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0");
    std::string help = read_file(options.stdout_file);
    std::string manual = read_file(ZOREK_SOURCE_DIR "/man/zorek.1.scd");
    // 130 is what a shell reports for a process ended by SIGINT: 128 + 2. The manual is searched
    // without the number.
    EXPECT_NE(help.find("130  Ctrl-C at any moment"), std::string::npos) << help;
    EXPECT_NE(manual.find("Ctrl-C at any moment"), std::string::npos);
    // Neither text may limit Ctrl-C to a key wait, in either spelling.
    for (const std::string* text : {&help, &manual}) {
        EXPECT_EQ(text->find("Ctrl-C at a key wait"), std::string::npos);
        EXPECT_EQ(text->find("Ctrl+C at a key wait"), std::string::npos);
    }
}

TEST_F(OptionsE2e, ANameThatLooksLikeAnOptionIsShownAfterDashDashOrWithAPath)
{
    // The byte after SC_EXIT comes back as the exit status, and it differs between the two files:
    // exit 7 means "--help" was shown, exit 8 means "--".
    make_fixture("--help", SC_CLEAR + "the file --help" + SC_EXIT + byte_of(7));
    make_fixture("--", SC_CLEAR + "the file --" + SC_EXIT + byte_of(8));
    struct {
        std::vector<std::string> args;
        const char* shown;
        const char* exit;
    } const CASES[] = {
        {{"--", "--help"}, "the file --help", "exit 7"},
        {{"./--help"}, "the file --help", "exit 7"},
        {{"--", "--"}, "the file --", "exit 8"},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : ""));
        run_options options;
        options.args = c.args;
        // The names in the cases are relative, so the program must start in the directory that
        // holds the fixtures.
        options.cwd = dir;
        launch(options);
        EXPECT_EQ(describe_exit(wait_for_exit(&term)), c.exit) << describe_terminal();
        EXPECT_EQ(read_row(&term, 0), c.shown) << describe_terminal();
        expect_terminal_restored(&term);
    }
}

TEST_F(DiagnosticE2e, FileThatDoesNotOpenIsNamedOnStandardErrorAfterTheUnchangedHelp)
{
    std::string unreadable = make_fixture("unreadable.scr", "text");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    // Root reads a file of mode 000: its run then goes through a launcher
    // that takes away the capabilities which pass over file permissions.
    int probe = open(unreadable.c_str(), O_RDONLY);
    // Opening the file tests the permission itself rather than the user id: success despite mode
    // 000 means the unreadable case needs the launcher.
    bool needs_launcher = probe >= 0;
    if (probe >= 0)
        close(probe);
    mkdir((dir + "/sub").c_str(), 0755);

    struct {
        const char* name;
        std::vector<std::string> args;
        // A std::string, not a const char*, because one case builds its message from dir at run
        // time.
        std::string errors;
        bool unreadable;
    } const CASES[] = {
        {"missing file", {"missing.scr"}, "zorek: missing.scr: No such file or directory\n", false},
        {"a near option", {"--he"}, "zorek: --he: No such file or directory\n", false},
        {"directory", {"sub"}, "zorek: sub: Is a directory\n", false},
        {"directory after --", {"--", dir}, "zorek: " + dir + ": Is a directory\n", false},
        {"unreadable file", {"unreadable.scr"}, "zorek: unreadable.scr: Permission denied\n", true},
        {"no name", {}, "zorek: no file name given; try 'zorek --help'\n", false},
        {"empty name", {""}, "zorek: no file name given; try 'zorek --help'\n", false},
    };
    for (const auto& c : CASES) {
        SCOPED_TRACE(c.name);
        run_options options;
        options.args = c.args;
        options.cwd = dir;
        options.stdout_file = dir + "/out.txt";
        options.stderr_file = dir + "/err.txt";
        launch(c.unreadable && needs_launcher ? through_launcher(options, LAUNCH_NO_DAC_OVERRIDE) : options);
        exit_result result = wait_for_exit(&term);
        // This code means the launcher could not prepare the run, so the case is reported as
        // skipped, with the reason from standard error, and none of the checks below apply to it.
        if (result.exited && result.code == LAUNCH_CANNOT_SET_UP) {
            std::printf("skipped: %s: %s", c.name, read_file(options.stderr_file).c_str());
            continue;
        }
        EXPECT_EQ(describe_exit(result), "exit 255");
        std::string out = read_file(options.stdout_file);
        // Equality over the whole output, so an error line that strayed onto standard output would
        // fail here.
        EXPECT_EQ(out, BANNER_START + "\n\n" + HELP_TEXT) << "standard output is what it always was";
        EXPECT_EQ(read_file(options.stderr_file), c.errors);
    }

    // Both on the terminal: the line comes below the help, at column 1.
    run_options options;
    options.args = {"missing.scr"};
    options.cwd = dir;
    launch(options);
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 255");
    int help = find_row_holding(&term, " and press enter.");
    int line = find_row_holding(&term, "zorek: missing.scr: No such file or directory");
    // Stops the test when the help is not found, before its row is used in the sum below.
    ASSERT_GE(help, 0) << describe_terminal();
    // One row lies between them: with the prompt on row 10, the error is on row 12.
    EXPECT_EQ(line, help + 2) << describe_terminal();
    // The search above accepts the text anywhere in a row; comparing the whole row shows that
    // nothing stands before it.
    EXPECT_EQ(read_row(&term, line), "zorek: missing.scr: No such file or directory") << describe_terminal();
    expect_terminal_restored(&term);
}

// The real binary given a file that is not a regular file: a pipe, process
// substitution, a FIFO, a device.  Each is read once, whole, from its first
// byte; jumps search what was read.
#include "e2e_support.h"

using PipesE2e = E2eTest;

TEST_F(PipesE2e, APipeIsPlayedWholeWithJumpsAfterAndBefore)
{
    std::string script = make_fixture("jumps.scr",
                                      SC_CLEAR + "a" + SC_GOTO + "F" + "skipped" + SC_LABEL + "B" + "b" + SC_EXIT +
                                          byte_of(5) + SC_LABEL + "F" + "f" + SC_GOTO + "B");
    launch(through_bash("cat \"$2\" | \"$1\" /dev/stdin", script, dir));
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 5") << describe_terminal();
    EXPECT_EQ(read_row(&term, 0), "afb") << describe_terminal();
    expect_terminal_restored(&term);
}

TEST_F(PipesE2e, ProcessSubstitutionKeepsItsFirstBytesForAMenuAnsweredFromPipedKeys)
{
    // 5,000 bytes; the menu's first answer goes back to a label at byte 2.
    std::string script =
        make_fixture("long.scr",
                     SC_CLEAR + SC_LABEL + "Sx" + "START" + std::string(4990, '\0') + "END" + SC_MENU + "12" +
                         SC_LABEL + "1" + SC_GOTO + "S" + SC_LABEL + "2" + SC_EXIT + byte_of(9));
    run_options options = through_bash("exec \"$1\" <(cat \"$2\")", script, dir);
    options.stdin_from = STDIN_PIPE;
    launch(options);
    send_keys(&term, "12");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 9") << describe_terminal();
    EXPECT_EQ(read_row(&term, 0), "STARTENDxSTARTEND") << describe_terminal();
    expect_terminal_restored(&term);
}

TEST_F(PipesE2e, AFifoIsOpenedOnceAndItsMenuAnswered)
{
    // A second open of the FIFO would wait for a writer for ever: the menu
    // would never show and the wait would time out.
    std::string script = make_fixture("menu.scr", MENU_SCRIPT);
    launch(
        through_bash("mkfifo \"$3/fifo\" && { cat \"$2\" > \"$3/fifo\" & } && exec \"$1\" \"$3/fifo\"", script, dir));
    ASSERT_TRUE(wait_for_text(&term, "Choose 1-3:")) << describe_terminal();
    send_keys(&term, "2");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 22") << describe_terminal();
    EXPECT_EQ(read_row(&term, 0), "Choose 1-3:B");
    expect_terminal_restored(&term);
}

TEST_F(PipesE2e, AnEmptyDeviceIsAnEmptyScript)
{
    launch(zorek("/dev/null"));
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    EXPECT_NE(read_screen(&term).find(BANNER_START), std::string::npos) << describe_terminal();
    expect_terminal_restored(&term);
}

TEST_F(PipesE2e, APictureFromProcessSubstitutionIsShown)
{
    std::string picture = dir + "/red.gif";
    ASSERT_TRUE(write_gif87a(
        picture, 320, 200, make_palette16(), [](int, int) { return uint8_t{1}; }, false));
    launch(through_bash("exec \"$1\" <(cat \"$2\")", picture, dir));
    // The bell comes once the picture is drawn, before the key wait.
    ASSERT_TRUE(wait_until(&term, [&] { return term.bells > 0; })) << describe_terminal();
    cell_info middle = read_cell(&term, 12, 40);
    EXPECT_TRUE(is_red(middle.bg.shown) || is_red(middle.fg.shown)) << describe_terminal();
    send_keys(&term, "k");
    EXPECT_EQ(describe_exit(wait_for_exit(&term)), "exit 0") << describe_terminal();
    expect_terminal_restored(&term);
}

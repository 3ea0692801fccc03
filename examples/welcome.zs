{# The tour's title screen and menu.  Keys 1 to 5 end it with exit codes 1 to 5.
 # A script's text stands as it is: these lines are what the screen shows.
 bg blue; clear; fg light-cyan}
        ╔══════════════════════════════════════════════════════════════╗
        ║                                                              ║
        ║  {fg light-red}██████████    ██████    ████████    ██████████  ██      ██{fg light-cyan}  ║
        ║  {fg yellow}      ██    ██      ██  ██      ██  ██          ██    ██  {fg light-cyan}  ║
        ║  {fg light-green}    ██      ██      ██  ████████    ████████    ██████    {fg light-cyan}  ║
        ║  {fg light-blue}  ██        ██      ██  ██    ██    ██          ██    ██  {fg light-cyan}  ║
        ║  {fg light-magenta}██████████    ██████    ██      ██  ██████████  ██      ██{fg light-cyan}  ║
        ║                                                              ║
        ║              {fg white}a viewer for pictures and scripts{fg light-cyan}               ║
        ╚══════════════════════════════════════════════════════════════╝
{fg light-grey}
     ZOREK shows a GIF87a picture until you press a key, or plays a script:
     coloured text, cursor placement and one-key menus. The script's result
     becomes the exit code, so a shell script branches on it the way a DOS
     batch file branches on ERRORLEVEL. This tour is such a shell script.

{at 18 22; fg yellow}1{fg white}  The script commands
{at 19 22; fg yellow}2{fg white}  A pause
{at 20 22; fg yellow}3{fg white}  Pictures
{at 21 22; fg yellow}4{fg white}  Function keys and jumps
{at 22 22; fg yellow}5{fg white}  Quit
{at 24 22; fg light-cyan}Press 1, 2, 3, 4 or 5. {menu 1 5
 # Each key of the menu jumps to the label of that key.
 label 1; exit 1
 label 2; exit 2
 label 3; exit 3
 label 4; exit 4
 label 5; bg black; fg light-grey; clear}Thank you for taking the ZOREK tour.
{exit 5}

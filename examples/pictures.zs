{# The picture menu.  Keys 1 to 6 end it with exit codes 1 to 6.
 bg black; clear
 bg magenta; fg white; at 1 1}                                    Pictures                                    {bg black; fg light-grey; at 3 1}
  Each picture is shown in the PC video mode that fits its size and colours.
  Any key leaves it. A key pressed while it is being drawn stops the
  drawing, and a second key leaves.

{at 8 16; fg yellow}1{fg white}  plasma.gif   320 x 200, 256 colours, mode 19
{at 9 16; fg yellow}2{fg white}  rings.gif    640 x 480, 16 colours, interlaced, mode 18
{at 10 16; fg yellow}3{fg white}  mono.gif     320 x 200, 2 colours, mode 5
{at 11 16; fg yellow}4{fg white}  photo.raw    a RAW picture: zorek refuses it
{at 12 16; fg yellow}5{fg white}  missing.gif  a file that is not there: zorek's help
{at 13 16; fg yellow}6{fg light-grey}  Back to the welcome screen
{at 16 3}{fg light-red}░▒▓█▓▒░{fg yellow}░▒▓█▓▒░{fg light-green}░▒▓█▓▒░{fg light-cyan}░▒▓█▓▒░{fg light-blue}░▒▓█▓▒░{fg light-magenta}░▒▓█▓▒░{fg light-red}░▒▓█▓▒░{fg yellow}░▒▓█▓▒░{fg light-green}░▒▓█▓▒░{fg light-cyan}░▒▓█▓▒░{fg light-blue}░▒▓█▓▒
{at 19 16; fg light-cyan}Press 1, 2, 3, 4, 5 or 6. {menu 1 6
 label 1; exit 1
 label 2; exit 2
 label 3; exit 3
 label 4; exit 4
 label 5; exit 5
 label 6; exit 6}

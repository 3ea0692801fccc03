{clear; fg yellow}Choose a picture:
{fg white}  1  The plasma
  2  The rings
  3  Quit
{fg light-cyan}Press 1, 2 or 3. {menu 1 3; label 1; exit 1; label 2; exit 2; label 3; exit 3}

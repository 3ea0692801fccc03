{# Function keys at a menu, and jumps back with goto.  Exit code 0.
 bg black; clear
 bg green; fg white; at 1 1}                      Function keys, cursor keys and jumps                      {bg black; fg light-grey; at 3 1}
  A function or cursor key reaches a script as two keys: 0, then the key's
  scan code (F1 3B, F10 44, Up 48, Left 4B). A menu drops the 0, which is
  outside its range, and takes the scan code: {{menu F1 F3} waits for F1, F2
  or F3 and jumps to {{label F1}, {{label F2} or {{label F3}. The keys ; < =
  have the same codes as F1, F2 and F3, so a pipe can press them.

  {{goto k} jumps to label k without a key: each answer below jumps back to
  the question, which waits again.
{label q; at 13 5; fg yellow}F1{fg white}  What is a scan code?
{at 14 5; fg yellow}F2{fg white}  How does a jump find its label?
{at 15 5; fg yellow}F3{fg white}  Back to the welcome screen
{at 17 5; fg light-cyan}Press F1, F2 or F3. {menu F1 F3}
{label F1; at 18 1; fg light-green}
  ┌──────────────────────────────────────────────────────────────────────────┐
  │ The PC's keyboard reports each key by its scan code, a number for its    │
  │ place on the keyboard. Keys that have a character give its code; F1 to   │
  │ F10, the cursor keys and their like give 0 and then the scan code.       │
  └──────────────────────────────────────────────────────────────────────────┘{goto q}
{label F2; at 18 1; fg light-magenta}
  ┌──────────────────────────────────────────────────────────────────────────┐
  │ It reads the script again from its first byte and stops at the first     │
  │ label with that key. Playing goes on right after it, so a label is found │
  │ before or after the jump, and a label defined twice leads to the first.  │
  └──────────────────────────────────────────────────────────────────────────┘{goto q}
{label F3; exit 0}

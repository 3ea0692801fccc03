{# The ten script commands, as bytes and as source, ending with a pause.
 # Exit code 0.
 bg black; clear
 bg blue; fg yellow; at 1 1}                            The ten script commands                             {bg black; at 3 1; fg white}
  Byte  Glyph  Source          What it does
{fg dark-grey}  ────────────────────────────────────────────────────────────────────────────
{fg yellow}  F5  {fg light-red}   ⌡   {fg light-cyan}  {{exit n}        {fg light-grey}end the script; the result is n
{fg yellow}  F6  {fg light-red}   ÷   {fg light-cyan}  {{label k}       {fg light-grey}label k is here (k is a key: 1, a, F1...)
{fg yellow}  F7  {fg light-red}   ≈   {fg light-cyan}  {{menu a b}      {fg light-grey}wait for a key a..b, then go to its label
{fg yellow}  F8  {fg light-red}   °   {fg light-cyan}  {{goto k}        {fg light-grey}go to label k
{fg yellow}  F9  {fg light-red}   ∙   {fg light-cyan}  {{clear}         {fg light-grey}clear the screen in the background colour
{fg yellow}  FA  {fg light-red}   ·   {fg light-cyan}  {{at row col}    {fg light-grey}move to row, column (from 1)
{fg yellow}  FB  {fg light-red}   √   {fg light-cyan}  {{key-exit}      {fg light-grey}wait for a key; end with its code
{fg yellow}  FC  {fg light-red}   ⁿ   {fg light-cyan}  {{pause} {{more}  {fg light-grey}wait for a key ({{more}: ---- MORE ----)
{fg yellow}  FD  {fg light-red}   ²   {fg light-cyan}  {{bg colour}     {fg light-grey}background colour: black .. light-grey
{fg yellow}  FE  {fg light-red}   ■   {fg light-cyan}  {{fg colour}     {fg light-grey}text colour: black .. white, or {fg blink yellow}blinking
{fg dark-grey}  ────────────────────────────────────────────────────────────────────────────
{fg light-grey}  A script is bytes: every other byte is text, drawn in the current colours
  as its code page 437 glyph. An operand equal to its command byte writes
  that byte as text, as the Glyph column is written. CR LF reads as LF, a
  TAB shows as eight spaces, and Ctrl-Z (1A) ends the script. zorek-script
  builds scripts from sources such as examples/commands.zs, this screen's.

{fg light-cyan}  Press a key to go back. {more; exit 0}

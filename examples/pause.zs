{# Pauses with and without the prompt, blinking text, and a key whose code
 # becomes the exit code.
 bg black; clear
 bg blue; fg yellow; at 1 1}                   Pauses, blinking, and a key as the result                    {bg black; fg light-grey; at 3 1}
  {{more} writes ---- MORE ---- after the text and waits for a key. Text
  written after the key starts where the prompt starts and covers it:

    {fg yellow}Press a key: {more; fg light-green}thank you; this text was written over the prompt.{fg light-grey}

  {{pause} shows nothing and just waits:

    {fg yellow}Press another key... {pause; fg light-green}and on it goes.{fg light-grey}

  Text colours 16 to 31 ({{fg blink yellow}) blink:

    {bg red; fg blink yellow}  This line blinks.  {bg black; fg light-grey}

  {{key-exit} waits for one more key and ends the script with its code,
  so a shell script could branch on which key it was.

    {fg light-cyan}Press any key to go back. {key-exit}

{# A file that begins with the RAW picture signature "mhwanh": zorek refuses
 # it with a message and a key wait (exit code 0).  Its name builds photo.raw.
}mhwanh{byte 0x00 0x04 0x01 0x40 0x00 0xC8 0x00 0x00}

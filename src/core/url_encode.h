// Making text safe to embed: URL percent-encoding and quote replacement.
#pragma once

// Percent-encodes the text: letters, digits, "-", ".", "_" and "~" stay,
// every other byte becomes "%" and two upper-case hex digits. The result is a
// new memory-manager text the caller frees; null for a null or empty text.
char* Url_Encode(const char* text);

// Turns every double-quote character of the text into a space, in place;
// returns the text (null stays null).
char* String_ReplaceQuotes(char* text);

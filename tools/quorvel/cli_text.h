// Text the command emits, made valid for where it goes: a message line on a terminal, a JSON string, an
// XML text node. File names are bytes the command did not choose: control characters, terminal escape
// sequences and bytes that are not UTF-8 must never reach the output as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::cli {

// The length of the UTF-8 sequence at text[i] (1 to 4), with its code point in *pCodePoint; 0 where the
// bytes there are not UTF-8 (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, a
// sequence cut short).
std::size_t Utf8SequenceAt(std::string_view text, std::size_t i, char32_t* pCodePoint);

// For a message on standard error: every control character (C0, DEL, C1), line breaks included, and
// every byte that is not UTF-8 written as \xHH (C1 characters as their UTF-8 bytes), so that a message
// stays one line and a name cannot steer the terminal. Everything else is kept.
std::string PrintableText(std::string_view text);

// "quorvel: WHAT: WHY" on standard error, both parts printable as above: the one form of every failure
// and note the commands write there.
void PrintMessage(std::string_view what, std::string_view why);

}  // namespace quorvel::cli

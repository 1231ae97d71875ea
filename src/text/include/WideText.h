#pragma once

#include <optional>
#include <string>

// The program's 8-bit strings and the UTF-16 names of Windows, converted both
// ways without losing a unit. Windows names may hold unpaired surrogates, which
// no UTF-8 can carry; they travel as the three-byte forms UTF-8 would give them
// (the generalized UTF-8 known as WTF-8), so that every name read from the
// system names the same file when it is handed back.

// The 8-bit form of UTF-16 text; every sequence of units has one.
std::string NarrowFromWide(const std::u16string& wide);

// The UTF-16 form of text, or nothing when text is not UTF-8 (lone surrogates
// in their three-byte form allowed): such bytes name no file on Windows, and
// passing on a replacement character would name another one.
std::optional<std::u16string> WideFromNarrow(const std::string& text);

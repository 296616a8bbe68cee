#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace wexlo {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one UTF-8 character at s[i] and advances i past it. A byte that does
// not start a valid sequence (overlong forms and surrogates included) yields
// kInvalidRune and advances i by one byte only.
constexpr char32_t kInvalidRune = 0xFFFFFFFF;
char32_t decodeRune(std::string_view s, size_t& i);

void appendUtf8(std::string& out, char32_t r);

bool isValidUtf8(std::string_view s);

// Every byte below 0x80.
bool isAscii(std::string_view s);

// Each byte that is not part of a valid UTF-8 sequence becomes U+FFFD.
std::string toValidUtf8(std::string_view s);

// The Unicode white-space set: invalid bytes are never white space.
bool isSpace(char32_t r);
std::string_view trimSpace(std::string_view s);

// Unicode simple lower-case mapping, character by character. Bytes that are
// not valid UTF-8 come out as U+FFFD.
char32_t toLowerRune(char32_t r);
std::string toLower(std::string_view s);

// Unicode simple case folding of one character, and equality under it.
char32_t foldRune(char32_t r);
bool equalFold(std::string_view a, std::string_view b);

// Letters, marks, numbers, punctuation, symbols and U+0020.
bool isPrintable(char32_t r);

}  // namespace wexlo

// Standard base64 (RFC 4648 alphabet, "=" padding) into caller buffers.
#pragma once

#include <cstddef>
#include <cstdint>

// The runtime error text the base64 built-ins raise when the destination is
// too small (arguments: the encoded length, the destination size).
constexpr const char kBase64EncodeTooSmall[] =
    "base64_encode:: error too small a buffer passed in to base64_encode, encoded size %d, buffer size %d\n";

// The encoded length of n source bytes (without the terminator).
size_t Base64_EncodedLength(size_t n);

// Encodes n source bytes into dst followed by a zero byte. False when the
// encoded text and its terminator do not fit dst_size: then nothing but an
// empty text (when dst_size > 0) is written. *encoded_length (when given)
// receives the encoded length either way.
bool Base64_EncodeBuffer(const void* src, size_t n, char* dst, size_t dst_size, size_t* encoded_length = nullptr);

// Decodes from the start of the text until its end, an "=" or any character
// that is not base64. Bytes are stored only while they fit: with terminate,
// at most dst_size - 1 bytes and then a zero byte (nothing at all for a size
// of 0); without it, at most dst_size bytes. Decoding goes on to the end of
// the text whether or not the bytes fit. Returns the number of bytes stored
// (not counting the zero byte). A null text decodes to nothing.
size_t Base64_DecodeBuffer(const char* text, size_t dst_size, void* dst, bool terminate);

// The number of bytes the text decodes to (0 for an empty or null text).
int32_t Base64_DecodedLength(const char* text);

// True for letters, digits, "+" and "/".
bool Base64_IsChar(char c);
// The character's position in the alphabet, -1 when it has none.
int32_t Base64_CharIndex(char c);

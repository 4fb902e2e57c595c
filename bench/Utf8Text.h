// Whether a text frame's payload is well-formed UTF-8, as a browser checks it before the page
// sees the text: at memory speed over ASCII, the full rule over everything else.
#pragma once
#include <cstddef>

namespace utf8text {

// True when [data, data + size) is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF, no sequence cut short at the end).
bool wellFormed(const char* data, std::size_t size);

}  // namespace utf8text

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "vd/frontend/JSValue.h"

namespace vd {

// JSON carries values between the engine and a page. Numbers without fraction or
// exponent that fit 32 bits read as integers, others as doubles.

// Reads one JSON value (whitespace around it allowed). Malformed text (also text that is
// not UTF-8, or a number beyond a double's range), text nested deeper than maxDepth or
// longer than maxSize fails and leaves `value` undefined. An escaped lone surrogate reads
// as U+FFFD.
bool parseJson(std::string_view text, JSValue& value, std::size_t maxDepth = 64,
               std::size_t maxSize = 64 * 1024 * 1024);

// The value as JSON; undefined and non-finite numbers become null, page objects {}.
std::string toJson(const JSValue& value);

// A JSON string literal of the text, also safe inside a script's source.
std::string jsonQuote(std::string_view text);

}  // namespace vd

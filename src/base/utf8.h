// UTF-8 decoding and encoding with Go's rules (orvane/base/utf8.h): a
// malformed sequence decodes as (U+FFFD, 1), surrogates and overlong forms
// are malformed.
#ifndef QUILLET_SRC_BASE_UTF8_H_
#define QUILLET_SRC_BASE_UTF8_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/utf8.h"

namespace quillet::base {

using orvane::base::AppendRune;
using orvane::base::DecodeRune;
using orvane::base::kRuneError;
using orvane::base::ValidUTF8;

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_UTF8_H_

// Error values in the style of Go's errors package.
//
// quillet's errors are the agent library's (orvane/base/error.h): one type
// for the whole program, so that an error raised inside the agent library
// reaches the command layer with its causes, sentinels and details intact.
// This header brings that type and its helpers into quillet::base.
//
// An Error carries a message, an optional cause and an optional sentinel
// identity. Each layer puts its context in front of the cause's text:
//
//   return std::unexpected(Wrap(err, "failed to parse config"));
//   // message(): "failed to parse config: <cause's message>"
//   return Fail(Wrap(err, "reading {}", path));
//   // message(): "reading <path>: <cause's message>"
//
// Sentinels are errors with a fixed text that callers test for with Is():
//
//   inline const Error ErrNotFound = Error::Sentinel("not found");
//   ...
//   if (Is(err, ErrNotFound)) ...
//
// Errors are cheap to copy (one shared, immutable node).
#ifndef QUILLET_SRC_BASE_ERROR_H_
#define QUILLET_SRC_BASE_ERROR_H_

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "orvane/base/error.h"

namespace quillet::base {

using orvane::base::Error;
using orvane::base::ErrorDetail;
using orvane::base::Errorf;
using orvane::base::Fail;
using orvane::base::Is;
using orvane::base::Result;
using orvane::base::Status;
using orvane::base::Unwrap;
using orvane::base::Wrap;
using orvane::base::WrapDetail;
using orvane::base::Wrapf;

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_ERROR_H_

// The executor: walks a tree over a value, writing to one output buffer.
// Internal to the engine; Template is its public face.
#ifndef QUILLET_SRC_TMPL_EXEC_H_
#define QUILLET_SRC_TMPL_EXEC_H_

#include <functional>
#include <string>
#include <string_view>

#include "src/base/error.h"
#include "src/tmpl/node.h"
#include "src/tmpl/value.h"

namespace quillet::tmpl {

using TreeLookup = std::function<const Tree*(std::string_view name)>;

// Go's limit on nested {{template}} calls. Deeper recursion than the calling
// thread's stack allows goes on on fresh stacks (stack.h), so this is the
// only limit.
constexpr int kMaxExecDepth = 100000;

base::Status ExecuteTree(const Tree& tree, const TreeLookup& lookup, std::string& out, const Value& data);

// Go's truth of a value for if, with, and, or, not; false in *ok for values
// that have no truth (none in this value model but kept for parity).
bool IsTrue(const Value& v, bool* ok);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_EXEC_H_

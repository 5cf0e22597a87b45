// The template parser: source text to trees, with Go's text/template
// grammar and parse errors ("template: NAME:LINE: MESSAGE").
#ifndef QUILLET_SRC_TMPL_PARSE_H_
#define QUILLET_SRC_TMPL_PARSE_H_

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "src/base/error.h"
#include "src/tmpl/node.h"

namespace quillet::tmpl {

// Finds a function by name (user functions first, then built-ins); returns
// null for an undefined name, which makes the parse fail.
using FuncResolver = std::function<std::shared_ptr<const Function>(std::string_view name)>;

// Parses `text` as the template `name`. The result holds the tree of `name`
// first (its root may be empty when the text only defines templates), then
// one tree per {{define}} and {{block}}, in the order they end.
base::Result<std::vector<std::unique_ptr<Tree>>> ParseTrees(std::string_view name, std::string_view text,
                                                             const FuncResolver& funcs);

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_PARSE_H_

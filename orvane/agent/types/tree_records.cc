/*
 * Renders a path of child indices as text, drops its last step, and tests whether one path is a
 * proper prefix of another.
 */
#include "orvane/agent/types/tree_records.h"

#include <algorithm>

namespace orvane::agent::types {

std::string TreePath::String() const {
  std::string out;
  for (std::size_t i = 0; i < Indices.size(); ++i) {
    if (i > 0) out.push_back('/');
    out += std::to_string(Indices[i]);
  }
  return out;
}

TreePath TreePath::Parent() const {
  if (Indices.size() < 2) return TreePath();
  return TreePath(std::vector<int>(Indices.begin(), Indices.end() - 1));
}

bool TreePath::IsAncestorOf(const TreePath& other) const {
  // The size check comes first, keeping std::equal within other.
  return Indices.size() < other.Indices.size() &&
         std::equal(Indices.begin(), Indices.end(), other.Indices.begin());
}

}  // namespace orvane::agent::types

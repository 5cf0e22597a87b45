/*
 * Slices a path into its parts without copying: the results are views into the caller's
 * characters, which must outlive them.
 */
#include "src/base/path.h"

namespace quillet::base {

std::string_view BaseName(std::string_view path) {
  if (size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

std::string_view Ext(std::string_view path) {
  std::string_view name = BaseName(path);
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

std::string_view Stem(std::string_view path) {
  std::string_view name = BaseName(path);
  // For ".bashrc" Ext takes all 7 characters, so the stem is empty.
  return name.substr(0, name.size() - Ext(name).size());
}

}  // namespace quillet::base

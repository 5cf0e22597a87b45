// The parts of a slash-separated path, as Go's path/filepath names them.
// Pure string functions: nothing is looked up on disk.
#ifndef QUILLET_SRC_BASE_PATH_H_
#define QUILLET_SRC_BASE_PATH_H_

#include <string_view>

namespace quillet::base {

// The last element: "b.json" of "a/b.json", "a" of "a", "" of "a/".
std::string_view BaseName(std::string_view path);

// The last element's text from its last dot, the dot included: ".json" of
// "a/b.json", ".gz" of "x.tar.gz", ".bashrc" of ".bashrc", "" of "a/b" and
// of "a.d/b" (Go's filepath.Ext).
std::string_view Ext(std::string_view path);

// The last element without Ext: "b" of "a/b.json", "x.tar" of "x.tar.gz".
std::string_view Stem(std::string_view path);

}  // namespace quillet::base

#endif  // QUILLET_SRC_BASE_PATH_H_

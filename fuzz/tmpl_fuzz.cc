// Parses the input as a template and executes it over a small data tree:
// whatever the text, the engine must return an error or output, never crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "src/tmpl/template.h"

namespace {

using quillet::tmpl::Value;
using quillet::tmpl::ValueList;
using quillet::tmpl::ValueMap;

const Value& data() {
  static const Value* d = new Value(ValueMap::Make({
      {"a", Value::Float(1.5)},
      {"s", Value::String("text <&>")},
      {"l", ValueList::Make({Value::Float(1), Value::String("x"), Value::Nil(), ValueList::Make({})})},
      {"m", ValueMap::Make({{"k", Value::Bool(true)}, {"n", Value::Nil()}})},
      {"n", Value::Nil()},
  }));
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  quillet::tmpl::Template t("fuzz");
  if (!t.Parse(text)) return 0;
  std::string out;
  (void)t.Execute(out, data());
  return 0;
}

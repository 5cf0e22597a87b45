// Parses the input as an HTML template and executes it over data that tries
// to inject markup: whatever the text, the engine must return an error or
// output, never crash, and a second execution must give the same result as
// the first (escaping happens once, before the first execution).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "src/tmpl/html_template.h"

namespace {

using quillet::tmpl::Value;
using quillet::tmpl::ValueList;
using quillet::tmpl::ValueMap;

constexpr std::string_view kPayload = "</b><script>alert(1)</script>";

const Value& data() {
  static const Value* d = new Value(ValueMap::Make({
      {"a", Value::Float(1.5)},
      {"s", Value::String(kPayload)},
      {"u", Value::String("javascript:alert(1)")},
      {"l", ValueList::Make({Value::Float(1), Value::String("x\"'`"), Value::Nil(), ValueList::Make({})})},
      {"m", ValueMap::Make({{"k", Value::Bool(true)}, {"n", Value::Nil()}, {"s", Value::String(kPayload)}})},
      {"n", Value::Nil()},
  }));
  return *d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(bytes), size);
  quillet::tmpl::HTMLTemplate t("fuzz");
  if (!t.Parse(text)) return 0;
  std::string out1, out2;
  auto st1 = t.Execute(out1, data());
  auto st2 = t.Execute(out2, data());
  if (st1.has_value() != st2.has_value() || out1 != out2) std::abort();
  if (!st1.has_value() && st1.error().message() != st2.error().message()) std::abort();
  return 0;
}

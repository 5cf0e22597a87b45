// tmplrender: renders a template over JSON data with quillet's engine, for
// side-by-side comparison with Go's.
//
//   tmplrender [--html [--safe-funcs]] [--repeat N] TEMPLATE DATA.json
//
// --html renders with the HTML variant; --safe-funcs adds functions that
// mark a string as trusted content (safeHTML, safeHTMLAttr, safeURL, safeJS,
// safeJSStr, safeCSS, safeSrcset), for checking typed content.
//
// The data is decoded as Go's encoding/json decodes into an empty interface:
// objects become maps, arrays lists, every number a float64, null nil.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "src/base/file_system.h"
#include "src/tmpl/html_template.h"
#include "src/tmpl/stack.h"
#include "src/tmpl/template.h"

namespace {

using quillet::tmpl::Type;
using quillet::tmpl::Value;
using quillet::tmpl::ValueList;
using quillet::tmpl::ValueMap;

// Go's decoder refuses data nested deeper than this.
constexpr int kMaxDataDepth = 10000;

struct TooDeep {
  char bracket;
};

// `depth` counts the arrays and objects around `j`.
Value fromJSON(const nlohmann::json& j, int depth = 0) {
  if (quillet::tmpl::StackLow()) return quillet::tmpl::Deeper([&] { return fromJSON(j, depth); });
  if (j.is_structured() && depth >= kMaxDataDepth) throw TooDeep{j.is_object() ? '{' : '['};
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value::Nil(Type::Any());
    case nlohmann::json::value_t::boolean:
      return Value::Bool(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return Value::Float(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value::OwnedString(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      std::vector<Value> items;
      items.reserve(j.size());
      for (const auto& e : j) items.push_back(fromJSON(e, depth + 1));
      return ValueList::Make(std::move(items));
    }
    case nlohmann::json::value_t::object: {
      std::map<std::string, Value, std::less<>> m;
      for (const auto& [k, v] : j.items()) m[k] = fromJSON(v, depth + 1);
      return ValueMap::Make(std::move(m));
    }
    default:
      return Value();
  }
}

bool readFile(const char* path, std::string* out) {
  auto bytes = quillet::base::ReadFile(path);
  if (!bytes) return false;
  *out = std::move(*bytes);
  return true;
}

quillet::tmpl::FuncMap safeFuncs() {
  using quillet::tmpl::Signature;
  quillet::tmpl::FuncMap m;
  auto add = [&m](const std::string& name, const Type* t) {
    m[name] = quillet::tmpl::MakeFunction(name, Signature{{Type::String()}, false, t, false},
                                          [t](std::span<const Value> a) -> quillet::base::Result<Value> {
                                            return Value::OwnedString(t, std::string(a[0].AsString()));
                                          });
  };
  add("safeHTML", quillet::tmpl::HTMLType());
  add("safeHTMLAttr", quillet::tmpl::HTMLAttrType());
  add("safeURL", quillet::tmpl::URLType());
  add("safeJS", quillet::tmpl::JSType());
  add("safeJSStr", quillet::tmpl::JSStrType());
  add("safeCSS", quillet::tmpl::CSSType());
  add("safeSrcset", quillet::tmpl::SrcsetType());
  return m;
}

// Parses, executes once to standard output and, with a repeat count, times
// further executions.
// An error line on standard error, whole even when the message holds a NUL.
void printError(const char* kind, const std::string& message) {
  std::fputs(kind, stderr);
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fputc('\n', stderr);
}

template <typename T>
int render(T& t, const std::string& src, const Value& data, long repeat) {
  if (auto st = t.Parse(src); !st) {
    printError("PARSE ERROR: ", st.error().message());
    return 1;
  }
  std::string out;
  if (auto st = t.Execute(out, data); !st) {
    std::fwrite(out.data(), 1, out.size(), stdout);
    printError("EXEC ERROR: ", st.error().message());
    return 1;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
  if (repeat > 0) {
    auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < repeat; ++i) {
      out.clear();
      (void)t.Execute(out, data);
    }
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "ns/op %lld\n", static_cast<long long>(ns / repeat));
  }
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: tmplrender [--html [--safe-funcs]] [--repeat N] TEMPLATE DATA.json\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool html = false;
  bool safe_funcs = false;
  long repeat = 0;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--html" || a == "-html") {
      html = true;
    } else if (a == "--safe-funcs" || a == "-safe-funcs") {
      safe_funcs = true;
    } else if (a == "--repeat" || a == "-repeat") {
      if (i + 1 >= argc) return usage();
      char* end;
      repeat = std::strtol(argv[++i], &end, 10);
      if (*end != '\0' || repeat < 0) return usage();
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.size() != 2) return usage();
  std::string src, raw;
  if (!readFile(files[0], &src)) {
    std::fprintf(stderr, "tmplrender: cannot read %s\n", files[0]);
    return 1;
  }
  if (!readFile(files[1], &raw)) {
    std::fprintf(stderr, "tmplrender: cannot read %s\n", files[1]);
    return 1;
  }
  Value data;
  try {
    auto j = nlohmann::json::parse(raw);
    data = fromJSON(j);
    // A top-level null is Go's nil interface: no value at all.
    if (j.is_null()) data = Value();
  } catch (const nlohmann::json::exception& e) {
    std::fprintf(stderr, "data: %s\n", e.what());
    return 1;
  } catch (const TooDeep& e) {
    std::fprintf(stderr, "data: invalid character '%c' exceeded max depth\n", e.bracket);
    return 1;
  }
  if (html) {
    quillet::tmpl::HTMLTemplate t("t");
    if (safe_funcs) t.Funcs(safeFuncs());
    return render(t, src, data, repeat);
  }
  quillet::tmpl::Template t("t");
  return render(t, src, data, repeat);
}

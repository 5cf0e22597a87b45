/*
 * Checks RawJSON both on its own and as a field of a small record read and written by the codec.
 * The record's RecordTraits must be visible before the tests that marshal it, and they map its two
 * members to JSON names.
 */
#include "src/base/raw_json.h"

#include <gtest/gtest.h>

#include "src/base/json_codec.h"

namespace quillet::base {
namespace {

struct Holder {
  std::string name;
  RawJSON kept;
};

}  // namespace

// A specialization has to stand in a namespace enclosing its template, so the unnamed namespace is
// closed before it and opened again after.
template <>
struct RecordTraits<Holder> {
  static constexpr std::string_view kName = "Holder";
  static constexpr std::string_view kGoType = "base.Holder";
  static constexpr auto kFields =
      std::make_tuple(Field("Name", "name", &Holder::name), Field("Kept", "kept", &Holder::kept, kOmitEmpty));
};

namespace {

TEST(RawJSONTest, KeepsAnyValueCompactAndWritesItIndentedWithTheDocument) {
  Holder h;
  ASSERT_TRUE(UnmarshalJSON(R"({"name":"a","kept":{ "z" : [1, 2.50, "\u00e9<"], "a": {"b": null, "t": true}}})", h));
  // Members keep their order, numbers their spelling.
  EXPECT_EQ(h.kept.text, R"({"z":[1,2.50,"é\u003c"],"a":{"b":null,"t":true}})");
  auto pretty = MarshalJSON(h, "  ");
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty,
            "{\n  \"name\": \"a\",\n  \"kept\": {\n    \"z\": [\n      1,\n      2.50,\n      \"é\\u003c\"\n    ],\n"
            "    \"a\": {\n      \"b\": null,\n      \"t\": true\n    }\n  }\n}");
  Holder again;
  ASSERT_TRUE(UnmarshalJSON(*pretty, again));
  // Reading compacts the text again, so the indentation added above makes no difference.
  EXPECT_EQ(again.kept, h.kept);
}

TEST(RawJSONTest, NullAndAbsenceAreEmptyAndLeftOut) {
  for (const char* doc : {R"({"name":"a"})", R"({"name":"a","kept":null})"}) {
    Holder h;
    ASSERT_TRUE(UnmarshalJSON(doc, h)) << doc;
    EXPECT_TRUE(h.kept.IsEmptyValue()) << doc;
    // kOmitEmpty drops the field, so an explicit null is not written back.
    EXPECT_EQ(*MarshalJSON(h), R"({"name":"a"})");
  }
  for (const char* scalar : {"3", "\"x\"", "[]", "false"}) {
    RawJSON r;
    ASSERT_TRUE(r.UnmarshalJSON(scalar)) << scalar;
    EXPECT_EQ(r.text, scalar);
    EXPECT_EQ(r.MarshalJSON(), scalar);
  }
  RawJSON bad;
  EXPECT_FALSE(bad.UnmarshalJSON("{\"a\":"));
  EXPECT_TRUE(bad.IsEmptyValue());
}

TEST(RawJSONTest, ParseGivesTheValueBack) {
  RawJSON r;
  ASSERT_TRUE(r.UnmarshalJSON(R"({"k":[1,{"x":"y"}]})"));
  auto v = r.Parse();
  ASSERT_TRUE(v);
  ASSERT_EQ(v->kind(), JSONValue::Kind::kObject);
  // Equality compares the kept text, so this also checks member order.
  EXPECT_EQ(RawJSON::From(*v), r);
  EXPECT_TRUE(RawJSON().Parse()->is_null());
}

}  // namespace
}  // namespace quillet::base

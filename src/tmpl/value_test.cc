// The value model seen through templates: caller-owned C++ records, nullable
// references, promoted fields and methods, typed functions.
#include "src/tmpl/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/tmpl/print.h"
#include "src/tmpl/template.h"

namespace quillet::tmpl {
namespace {

// Knows nothing of templates; the descriptor built by locationType() is what lets them read it.
struct Location {
  std::string city;
};
// `location` is not owned and may be null, so the Location it points to has to outlive each use of
// the Contact.
struct Contact {
  std::string name;
  const Location* location = nullptr;
};
struct Meta {
  std::string id;
};
// RecordTest fills this by position in braces, so changing the order of the members means changing
// that initialiser too.
struct Doc {
  Meta meta;  // embedded
  Contact contact;
  std::vector<std::string> tags;
};

// The static local builds the descriptor on the first call and later calls return the same
// pointer. Its getter receives an untyped address and casts it, so the descriptor may only be
// paired with the address of a real Location.
const Type* locationType() {
  static const Type* t = Type::Record(
      "main.Location", {Field("City", Type::String(), [](const void* p) {
                          return Value::String(static_cast<const Location*>(p)->city);
                        })});
  return t;
}

// Adds a method to the fields. The leading nullptr in Greet's parameter list stands for the
// receiver, which arrives as a[0]; the template's own argument follows as a[1].
const Type* contactType() {
  static const Type* t = Type::Record(
      "main.Contact",
      {
          Field("Name", Type::String(),
                [](const void* p) { return Value::String(static_cast<const Contact*>(p)->name); }),
          Field("Location", Type::PointerTo(locationType()),
                [](const void* p) {
                  // The pointer is passed on even when it is null. The reference still carries its
                  // type then, which is how the nil error can name *main.Location.
                  return Value::Borrow(Type::PointerTo(locationType()), static_cast<const Contact*>(p)->location);
                }),
      },
      {Method{"Greet", MakeFunction("Greet", Signature{{nullptr, Type::String()}, false, Type::String(), false},
                                    [](std::span<const Value> a) -> base::Result<Value> {
                                      const auto* c = static_cast<const Contact*>(a[0].object());
                                      // With "Hello" for the contact Ada this gives "Hello, Ada".
                                      // The text is made here and is a member of no record, hence
                                      // OwnedString where the field getters use String.
                                      return Value::OwnedString(std::string(a[1].AsString()) + ", " + c->name);
                                    })}});
  return t;
}

// IsZero takes the receiver alone, and its answer depends on the id: "r1" gives false, an empty id
// true.
const Type* metaType() {
  static const Type* t = Type::Record(
      "main.Meta",
      {Field("ID", Type::String(), [](const void* p) { return Value::String(static_cast<const Meta*>(p)->id); })},
      {Method{"IsZero", MakeFunction("IsZero", Signature{{nullptr}, false, Type::Bool(), false},
                                     [](std::span<const Value> a) -> base::Result<Value> {
                                       return Value::Bool(static_cast<const Meta*>(a[0].object())->id.empty());
                                     })}});
  return t;
}

// Describes a std::vector<std::string> through two callbacks, one for the length and one for a
// single element, so templates can range over it without knowing the container.
const Type* tagsType() {
  static const Type* t = Type::ListOf(
      Type::String(),
      ListOps{.size = [](const void* p) { return static_cast<const std::vector<std::string>*>(p)->size(); },
              .at = [](const void* p, size_t i) {
                // operator[] does not check its index, so i must be below what the size callback
                // returned.
                return Value::String((*static_cast<const std::vector<std::string>*>(p))[i]);
              }});
  return t;
}

// The getters lend the address of the member inside the Doc, so the values they return are good
// only while that Doc lives. The embedded flag on Meta is what makes {{.ID}} work as well as
// {{.Meta.ID}}.
const Type* docType() {
  static const Type* t = Type::Record(
      "main.Doc", {
                      Field("Meta", metaType(),
                            [](const void* p) { return Value::Borrow(metaType(), &static_cast<const Doc*>(p)->meta); },
                            /*embedded=*/true),
                      Field("Contact", contactType(),
                            [](const void* p) {
                              return Value::Borrow(contactType(), &static_cast<const Doc*>(p)->contact);
                            }),
                      Field("Tags", tagsType(),
                            [](const void* p) { return Value::Borrow(tagsType(), &static_cast<const Doc*>(p)->tags); }),
                  });
  return t;
}

// An empty `error` means that both parsing and execution succeeded.
struct Result {
  std::string out;
  std::string error;
};

// Registers the functions, parses, then executes, and folds a failure of either step into one
// string. A parse error returns early with `out` still empty. The template name "t" is the one
// seen in the expected messages, as in "template: t:1:10".
Result run(std::string_view text, const Value& data, const FuncMap& funcs = {}) {
  Template t("t");
  t.Funcs(funcs);
  Result r;
  auto st = t.Parse(text);
  if (!st) {
    r.error = st.error().message();
    return r;
  }
  auto ex = t.Execute(r.out, data);
  if (!ex) r.error = ex.error().message();
  return r;
}

// Each test gets a fresh fixture, so a test may change paris_ or doc_ without affecting the
// others.
class RecordTest : public ::testing::Test {
 protected:
  Location paris_{"Paris"};
  // Holds the address of paris_, which is declared first and so is built before doc_ and destroyed
  // after it.
  Doc doc_{{"r1"}, {"Ada", &paris_}, {"c++", "go"}};
  Value data() const { return Value::Borrow(docType(), &doc_); }
};

// .Contact.Location.City passes through a record, a pointer and a second record, while range and
// len go through the callbacks of tagsType().
TEST_F(RecordTest, FieldsOfBorrowedRecordsByGoName) {
  Result r = run("{{.Contact.Name}} {{.Contact.Location.City}} {{range .Tags}}[{{.}}]{{end}} {{len .Tags}}", data());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "Ada Paris [c++][go] 2");
  // The data is read in place: a change shows on the next execution.
  paris_.city = "Lyon";
  EXPECT_EQ(run("{{.Contact.Location.City}}", data()).out, "Lyon");
}

TEST_F(RecordTest, EmbeddedRecordPromotesFieldsAndMethods) {
  Result r = run("{{.ID}} {{.Meta.ID}} {{.IsZero}} {{.Meta.IsZero}}", data());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "r1 r1 false false");
}

// A piped value becomes the last argument, so both spellings reach Greet with the greeting in
// a[1].
TEST_F(RecordTest, MethodsTakeArguments) {
  Result r = run("{{.Contact.Greet \"Hello\"}}|{{\"Hi\" | .Contact.Greet}}", data());
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "Hello, Ada|Hi, Ada");
}

TEST_F(RecordTest, NilReferenceIsFalseAndFieldThroughItFails) {
  doc_.contact.location = nullptr;
  // A null reference counts as false for `if` and for `with`. The `with` has no else branch and
  // prints nothing, which leaves the space after "none" at the end.
  EXPECT_EQ(run("{{if .Contact.Location}}yes{{else}}none{{end}} {{with .Contact.Location}}x{{end}}", data()).out,
            "none ");
  // Columns count from 0: "{{" takes 0 and 1, ".Contact" 2 to 9, so 10 is where ".Location"
  // starts.
  EXPECT_EQ(run("{{.Contact.Location.City}}", data()).error,
            "template: t:1:10: executing \"t\" at <.Contact.Location.City>: nil pointer evaluating "
            "*main.Location.City");
  EXPECT_EQ(run("{{.Contact}}", data()).out, "{Ada <nil>}");
}

TEST_F(RecordTest, UnknownFieldNamesTheType) {
  EXPECT_EQ(run("{{.Contact.Phone}}", data()).error,
            "template: t:1:10: executing \"t\" at <.Contact.Phone>: can't evaluate field Phone in type main.Contact");
  // Name is a plain field, so giving it an argument is an error, where the same form with Greet is
  // a call.
  EXPECT_EQ(run("{{.Contact.Name 1}}", data()).error,
            "template: t:1:10: executing \"t\" at <.Contact.Name>: Name has arguments but cannot be invoked as "
            "function");
}

// Template output shows what the pointer refers to, "{Paris}", whereas AppendPrintf keeps the "&"
// for the same value; %+v also adds the field names.
TEST_F(RecordTest, PointerToRecordIsDereferencedForPrinting) {
  Value p = Value::Borrow(Type::PointerTo(locationType()), &paris_);
  EXPECT_EQ(run("{{.}} {{.City}}", p).out, "{Paris} Paris");
  std::string out;
  AppendPrintf(out, "%v|%+v", std::vector<Value>{p, p});
  EXPECT_EQ(out, "&{Paris}|&{City:Paris}");
}

// In these signatures the first flag is true only for join, whose last parameter repeats, and the
// second only for fail, whose body returns an error.
FuncMap typedFuncs() {
  FuncMap m;
  m["rep"] = MakeFunction("rep", Signature{{Type::Int(), Type::String()}, false, Type::String(), false},
                          [](std::span<const Value> a) -> base::Result<Value> {
                            std::string s;
                            // A count of zero or less never enters the loop and gives an empty
                            // string.
                            for (int64_t i = 0; i < a[0].AsInt(); ++i) s += a[1].AsString();
                            return Value::OwnedString(std::move(s));
                          });
  m["fail"] = MakeFunction("fail", Signature{{}, false, Type::String(), true},
                           [](std::span<const Value>) -> base::Result<Value> { return base::Fail(base::Error("boom")); });
  m["join"] = MakeFunction("join", Signature{{Type::String(), Type::String()}, true, Type::String(), false},
                           [](std::span<const Value> a) -> base::Result<Value> {
                             std::string s;
                             // a[0] is the separator and the parts start at 1, so the separator
                             // goes in only from the second part on. With the separator alone
                             // a.size() is 1 and the result is empty.
                             for (size_t i = 1; i < a.size(); ++i) {
                               if (i > 1) s += a[0].AsString();
                               s += a[i].AsString();
                             }
                             return Value::OwnedString(std::move(s));
                           });
  return m;
}

// A literal of the wrong kind and a data value of the wrong type are refused with different
// messages: compare the rows for "a" and .s. The reported column is that of the refused argument,
// or of the function name when the count is wrong or the call itself fails.
TEST(FunctionTest, ArgumentsAreConvertedOrRefusedAsGoDoes) {
  struct Case {
    const char* text;
    const char* out;
    const char* error;
  } cases[] = {
      {"{{rep 3 \"ab\"}}", "ababab", ""},
      {"{{\"x\" | rep 2}}", "xx", ""},
      {"{{join \", \" \"a\" \"b\" \"c\"}}|{{join \"-\"}}", "a, b, c|", ""},
      {"{{rep \"a\" \"b\"}}", "", "template: t:1:6: executing \"t\" at <\"a\">: expected integer; found \"a\""},
      {"{{rep 1.5 \"b\"}}", "", "template: t:1:6: executing \"t\" at <1.5>: expected integer; found 1.5"},
      {"{{rep .s \"b\"}}", "",
       "template: t:1:6: executing \"t\" at <.s>: wrong type for value; expected int; got string"},
      {"{{rep 1}}", "", "template: t:1:2: executing \"t\" at <rep>: wrong number of args for rep: want 2 got 1"},
      {"{{fail}}", "", "template: t:1:2: executing \"t\" at <fail>: error calling fail: boom"},
      {"{{rep 1 nil}}", "", "template: t:1:8: executing \"t\" at <nil>: cannot assign nil to string"},
  };
  // Gives .s a string, the wrong type for rep's integer parameter.
  Value data = ValueMap::Make({{"s", Value::String("str")}});
  for (const auto& c : cases) {
    Result r = run(c.text, data, typedFuncs());
    EXPECT_EQ(r.out, c.out) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(FunctionTest, UserFunctionsReplaceBuiltinsAndCallInvokesValues) {
  FuncMap m = typedFuncs();
  // Its fixed answer "mine" shows that this function ran and not the builtin len.
  m["len"] = MakeFunction("len", Signature{{Type::Any()}, false, Type::String(), false},
                          [](std::span<const Value>) -> base::Result<Value> { return Value::String("mine"); });
  Value data = ValueMap::Make({{"f", Value::Func(m["rep"])}});
  Result r = run("{{len 1}} {{call .f 2 \"z\"}}", data, m);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.out, "mine zz");
  // `call` numbers arguments after the function value, so arg 0 is "x" and not .f.
  EXPECT_EQ(run("{{call .f \"x\" \"z\"}}", data, m).error,
            "template: t:1:2: executing \"t\" at <call .f \"x\" \"z\">: error calling call: arg 0: value has type "
            "string; should be int");
}

// The method's receiver is a number here, read with AsInt() and not object(). Printing with {{.}},
// %v or %s goes through String, while %d still shows the 2.
TEST(ValueTest, StringerTypesPrintThroughTheirMethod) {
  const Type* month = Type::Named(
      "time.Month", Kind::kInt,
      {Method{"String", MakeFunction("String", Signature{{nullptr}, false, Type::String(), false},
                                     [](std::span<const Value> a) -> base::Result<Value> {
                                       static const char* names[] = {"January", "February", "March"};
                                       // Months count from 1 and the table from 0, so 2 picks
                                       // names[1], "February". Only 1 to 3 have an entry.
                                       return Value::String(names[a[0].AsInt() - 1]);
                                     })}});
  Value m = Value::Int(month, 2);
  EXPECT_EQ(run("{{.}} {{printf \"%d %v %s\" . . .}}", m).out, "February 2 February February");
}

// `text` is destroyed before the template runs, so the list has to keep the characters by itself.
TEST(ValueTest, OwnedValuesOutliveTheirBuilders) {
  Value v;
  {
    std::string text = "temporary";
    v = ValueList::Make({Value::OwnedString(text)});
  }
  EXPECT_EQ(run("{{index . 0}}", v).out, "temporary");
}

}  // namespace
}  // namespace quillet::tmpl

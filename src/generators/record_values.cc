/*
 * Builds the engine types for the resume values that need hand-written access: the date precision,
 * the string map and the partial date. Each type is made on the first call and kept in a
 * function-local static, so later calls return the same pointer and types can be compared by
 * address. The accessors receive an untyped object pointer and cast it to the C++ type they were
 * written for, so a value must be paired with the type that matches its object.
 */
#include "src/generators/record_values.h"

#include "src/tmpl/time_value.h"

namespace quillet::generators {

// A named type of integer kind, so templates can treat a precision as a number while its type
// stays distinct from plain int.
const tmpl::Type* PrecisionType() {
  static const tmpl::Type* t = tmpl::Type::Named("resume.DatePrecision", tmpl::Kind::kInt);
  return t;
}

const tmpl::Type* StringMapType() {
  static const tmpl::Type* t = tmpl::Type::MapOf(
      tmpl::Type::String(), tmpl::Type::String(),
      tmpl::MapOps{
          .size = [](const void* obj) { return static_cast<const base::StringMap*>(obj)->size(); },
          .find =
              [](const void* obj, const tmpl::Value& key) {
                // The kind is checked before the key is read as a string; any other kind of key
                // counts as not found.
                if (key.kind() != tmpl::Kind::kString) return tmpl::Value();
                const auto& m = *static_cast<const base::StringMap*>(obj);
                auto it = m.find(key.AsString());
                // A missing key gives an empty Value, while a key stored with empty text gives a
                // string, so the two stay distinguishable.
                return it == m.end() ? tmpl::Value() : tmpl::Value::String(it->second);
              },
          .each =
              [](const void* obj, const std::function<void(const tmpl::Value&, const tmpl::Value&)>& visit) {
                // The sorted flag set below promises that this walk visits keys in order, so it
                // depends on the map's own iteration order.
                for (const auto& [k, v] : *static_cast<const base::StringMap*>(obj)) {
                  visit(tmpl::Value::String(k), tmpl::Value::String(v));
                }
              },
          .sorted = true,
      });
  return t;
}

namespace {

// Dereferences first, so an optional date passed as a pointer works like a plain one. The result
// points into the data behind the value and is null when that is not a date.
const resume::PartialDate* dateOf(const tmpl::Value& v) {
  tmpl::Value d = v.Deref();
  if (d.type() != PartialDateType()) return nullptr;
  return static_cast<const resume::PartialDate*>(d.object());
}

}  // namespace

const tmpl::Type* PartialDateType() {
  // The methods reach this function again through dateOf. They must run only after the type is
  // built, since re-entering a static's initialiser is undefined behaviour.
  static const tmpl::Type* t = [] {
    using resume::PartialDate;
    std::vector<tmpl::Field> fields;
    fields.emplace_back("Time", tmpl::TimeType(), [](const void* obj) {
      // Hands out the address of the date's own time, so the date must outlive the value; the
      // precision below is passed as a number.
      return tmpl::BorrowTime(&static_cast<const PartialDate*>(obj)->time);
    });
    fields.emplace_back("Precision", PrecisionType(), [](const void* obj) {
      return tmpl::Value::Int(PrecisionType(), static_cast<const PartialDate*>(obj)->precision);
    });
    // Receivers are passed first; their parameter type is not checked by the
    // engine, so the record's own type (not yet built) is not needed here.
    std::vector<tmpl::Method> methods;
    tmpl::Signature is_zero{{tmpl::Type::Any()}, false, tmpl::Type::Bool(), false};
    methods.push_back({"IsZero", tmpl::MakeFunction("IsZero", is_zero,
                                                    [](std::span<const tmpl::Value> args) -> base::Result<tmpl::Value> {
                                                      const PartialDate* d = dateOf(args[0]);
                                                      // Anything that is not a date counts as zero, and
                                                      // testing for null first keeps the call on d valid.
                                                      return tmpl::Value::Bool(d == nullptr || d->IsZero());
                                                    })});
    tmpl::Signature after{{tmpl::Type::Any(), tmpl::Type::Any()}, false, tmpl::Type::Bool(), false};
    methods.push_back({"After", tmpl::MakeFunction("After", after,
                                                   [](std::span<const tmpl::Value> args) -> base::Result<tmpl::Value> {
                                                     const PartialDate* a = dateOf(args[0]);
                                                     const PartialDate* b = dateOf(args[1]);
                                                     // Unlike IsZero, there is no sensible answer without
                                                     // two dates, so the call fails with an error. The
                                                     // receiver is args[0] and the date it is compared
                                                     // with is args[1].
                                                     if (!a || !b) {
                                                       return base::Fail(base::Error("After needs a resume.PartialDate"));
                                                     }
                                                     return tmpl::Value::Bool(a->After(*b));
                                                   })});
    return tmpl::Type::Record("resume.PartialDate", std::move(fields), std::move(methods));
  }();
  return t;
}

}  // namespace quillet::generators

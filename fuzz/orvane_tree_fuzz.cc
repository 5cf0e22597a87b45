// Tree documents: any input is either refused, leaving the tree exactly as
// it was, or accepted as a tree on which every walk ends, that compacts,
// and that writes a document reading back to the very same text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orvane/agent/tree/tree.h"

namespace {

using namespace orvane;
using namespace orvane::agent;

// Answers every call at once with one text block.
class ImmediateProvider : public types::Provider {
 public:
  base::Result<types::DeltaStream> ChatStream(const base::Context&,
                                              const std::vector<types::Message>&,
                                              const std::vector<types::ToolDef>&) override {
    types::DeltaStream s(types::kProviderStreamCapacity);
    s.Send(types::TextStartDelta{});
    s.Send(types::TextContentDelta{"summary"});
    s.Send(types::TextEndDelta{});
    s.Close();
    return s;
  }
};

class CountingTokenizer : public types::Tokenizer {
 public:
  base::Result<std::int64_t> CountTokens(const base::Context&,
                                         const std::vector<types::Message>& m) override {
    return static_cast<std::int64_t>(m.size());
  }
};

std::string marshal(const tree::Tree& t) {
  auto doc = t.MarshalJSON();
  if (!doc) std::abort();  // nothing read from JSON lacks a JSON form
  return *doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto t = tree::Tree::New(types::NewSystemMessage("before")).value();
  const std::string before = marshal(*t);
  if (!t->UnmarshalJSON(in)) {
    if (marshal(*t) != before) std::abort();
    return 0;
  }
  const std::string once = marshal(*t);
  auto again = tree::Tree::New(types::NewSystemMessage("other")).value();
  if (!again->UnmarshalJSON(once)) std::abort();
  if (marshal(*again) != once) std::abort();

  // Walks up from every branch tip must end.
  const types::BranchID active = t->Active();
  for (const auto& [name, tip] : t->Branches()) {
    (void)t->FlattenBranchAnnotated(name);
    (void)t->DiffBranches(active, name);
  }
  ImmediateProvider provider;
  CountingTokenizer tokenizer;
  auto compacted = t->Compact(base::Context::Background(), active, provider, tokenizer,
                              tree::CompactOpts{0, true});
  if (compacted) {
    (void)t->FlattenBranch(*compacted);
    auto after = tree::Tree::New(types::NewSystemMessage("after")).value();
    if (!after->UnmarshalJSON(marshal(*t))) std::abort();
  }
  return 0;
}

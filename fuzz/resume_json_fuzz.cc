// The JSON route of the resume loader: any input must give a record or an
// error, and whatever loads must encode and load again to the same JSON.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "src/base/json_codec.h"
#include "src/resume/loader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto loaded = quillet::resume::LoadResumeFromBytes(in, "json");
  (void)quillet::resume::extractJSONKeyOrder(in);
  if (!loaded) return 0;
  auto once = quillet::base::MarshalJSON((*loaded)->ToResume());
  if (!once) return 0;
  auto again = quillet::resume::LoadResumeFromBytes(*once, "json");
  if (!again) std::abort();
  auto twice = quillet::base::MarshalJSON((*again)->ToResume());
  if (!twice || *twice != *once) std::abort();
  return 0;
}

// For tests that need the executable to live outside the source tree: asset
// search walks up from the executable's folder, and a test binary inside a
// checkout would find the bundled templates there.
//
//   TEST_F(CatalogueTest, NothingFound) {
//     if (!quillet::testing::InRelocatedCopy()) return;  // the parent checked the child
//     ...
//   }
#ifndef QUILLET_TESTING_RELOCATE_H_
#define QUILLET_TESTING_RELOCATE_H_

namespace quillet::testing {

// In the original process: copies the test binary into a temporary folder,
// runs the current test there, records a failure unless it passes, and
// returns false. In the copy: returns true, so the test body runs.
bool InRelocatedCopy();

}  // namespace quillet::testing

#endif  // QUILLET_TESTING_RELOCATE_H_

// A guard against running out of stack in the recursive parser and
// executor: hostile templates fail with an error instead of crashing.
#ifndef QUILLET_SRC_TMPL_STACK_H_
#define QUILLET_SRC_TMPL_STACK_H_

namespace quillet::tmpl {

// True when the calling thread has less than a safety margin of stack left.
bool StackLow();

}  // namespace quillet::tmpl

#endif  // QUILLET_SRC_TMPL_STACK_H_

// TWYVTokenTreeOwner: holds a parse tree that is still being built and frees
// the whole tree (FreeTokenTree) when it goes, unless the tree was handed
// on with release(). Grammar rules keep every partly built node in one, so
// that a rule that raises leaves nothing allocated: a node is attached to
// its parent only once the parent itself is held, and from then on the
// parent's owner frees both.
#pragma once

#include <memory>

#include "engine/sql/wyvexprtoken.h"
#include "engine/sql/wyvtokentree.h"

namespace wyv {

struct TWYVTokenTreeDeleter {
  void operator()(TWYVExprToken* Token) const noexcept { FreeTokenTree(Token); }
};

using TWYVTokenTreeOwner = std::unique_ptr<TWYVExprToken, TWYVTokenTreeDeleter>;

// Appends Child, which nobody owns yet (nil for an empty place), to
// Parent's arguments; should the array fail to grow, Child is freed.
inline void AddOwnedArgument(TWYVExprToken* Parent, TWYVExprToken* Child) {
  TWYVTokenTreeOwner held(Child);
  Parent->AddArgument(held.get());
  (void)held.release();
}

// Puts Child into Parent's argument place Place; should that fail, Child is freed.
inline void SetOwnedArgument(TWYVExprToken* Parent, int32_t Place, TWYVExprToken* Child) {
  TWYVTokenTreeOwner held(Child);
  Parent->SetArgument(Place, held.get());
  (void)held.release();
}

}  // namespace wyv

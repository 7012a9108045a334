// TWYVExpr: the plain owner of one parse tree (wyvexprtoken.h). The compiled
// expression and the catalog's expression classes derive from it and own
// their trees; the storage engine's row-value expression answers False to
// GetOwnsTokens and only points at a tree that belongs to another object.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/sql/wyvexprtoken.h"

namespace wyv {

class TWYVStream;

class TWYVExpr {
 public:
  TWYVExpr() = default;
  TWYVExpr(const TWYVExpr&) = delete;
  TWYVExpr& operator=(const TWYVExpr&) = delete;
  // Frees the tree when this class owns it. Virtual calls do not reach a
  // subclass from here: a subclass that overrides GetOwnsTokens or Clear
  // calls Clear() in its own destructor.
  virtual ~TWYVExpr();

  // "expression".
  virtual std::u16string GetTypeName() const;
  // True: the tree belongs to this object.
  virtual bool GetOwnsTokens() const;
  // Nothing here; the compiled expression raises error 700 at Line, Column.
  virtual void RaiseCompileError(std::u16string_view ErrorText, int32_t Line, int32_t Column);
  // Clear, then a deep copy of Value when owning (nil gives nil), else Value.
  virtual void SetTokens(TWYVExprToken* Value);
  // The object's own size plus the tree's when owning.
  virtual int64_t GetMemorySize() const;
  // Frees the tree when owning; Tokens is nil afterwards.
  virtual void Clear();
  // With CopyReferences: SetTokens(FromExpr.Tokens()); otherwise nothing.
  virtual void Assign(TWYVExpr& FromExpr, bool CopyReferences);
  // CompareTokenTrees of the two trees.
  virtual bool Compare(const TWYVExpr& ExprToCompare) const;
  // Nothing: only the SQL text of an expression is ever stored.
  virtual void Save(TWYVStream& Stream);
  virtual void Load(TWYVStream& Stream);

  TWYVExprToken* Tokens() const noexcept { return FTokens; }
  std::u16string TypeName() const { return GetTypeName(); }
  bool OwnsTokens() const { return GetOwnsTokens(); }
  int64_t MemorySize() const { return GetMemorySize(); }

 protected:
  // The root of the tree, or nil.
  TWYVExprToken* FTokens = nullptr;
};

}  // namespace wyv

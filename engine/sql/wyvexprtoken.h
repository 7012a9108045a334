// TWYVExprToken: one node of a parse tree. Every piece of SQL text the engine
// handles (filter, default, constraint, view, query, statement, script,
// routine) becomes one tree of these nodes: the parser fills in the syntax
// (type, operator, names, constants, positions), the validater the data types
// and the bound references, the optimiser its marks, the evaluators values and
// filters. A tree lives in memory only; stored objects keep their SQL text.
//
// Ownership: a node owns its operands, its arguments and its Value. Nodes are
// allocated with new and a whole tree is freed with FreeTokenTree
// (wyvtokentree.h); the destructor of one node frees only its Value.
// SourceToken, TargetToken, OptimizeWhereSource, UpperToken, FilterObject and
// AssignedToken are references and are never freed through the node.
//
// The argument array: whenever it must hold n entries its capacity (the count
// MemorySize charges for) becomes n rounded up to a multiple of 8 when that
// exceeds the present capacity; it never shrinks, and new slots are nil. The
// storage below grows geometrically, so a long list costs linear copying.
//
// Layout: a parse makes up to one node per character of text, and a compile
// may use at most about 100 bytes per character, so a node keeps inline only
// what the parser and the validater set on most nodes (kind, type
// attributes, position, links, argument array); Name and TokenConstant are
// made when first set to a non-empty text. The names that only tables,
// select items and bound columns carry (DatabaseName, SourceName,
// OriginName, CorrelationName, CorrelationDescription, OptimizeName,
// OptimizeHintName) are a chain of side texts, one entry per name set; what
// validation, optimisation and evaluation add to some nodes (Value, the
// evaluator's cache, ID, Level, PartialLength, the optimiser's marks, the
// execution filter, AssignedToken) is one cold block made at the first
// non-default value. Every accessor reads "", 0 or nil while nothing is
// there. The argument storage grows from the exact count by doubling.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/values/wyvvalue.h"
#include "engine/sql/wyvtokentypes.h"

namespace wyv {

class TWYVExprToken;
class TWYVMemoryStream;
using TWYVExprTokens = std::vector<TWYVExprToken*>;

// What an evaluator keeps in a token for its hot paths; the token only holds
// it. Handler is the evaluator's handler for the token's type and operator
// (an evaluator casts it back to its own signature) and Leaf whether the
// token is not computed at all (its value is its answer); the token clears
// both whenever its type or operator is set or assigned. Kind, Null and Stream
// give direct access to the token's Value (see TWYVValue::GetDirectAccess);
// the token clears them whenever its Value is set or released.
struct TWYVTokenEvalCache {
  void (*Handler)() = nullptr;
  bool Leaf = false;
  int32_t Kind = 0;
  bool* Null = nullptr;
  TWYVMemoryStream* Stream = nullptr;
};

class TWYVExprToken {
 public:
  // Every field zero, nil or empty, except Position = -1. Provided (not
  // defaulted) so that `new TWYVExprToken()` sets each field once instead of
  // clearing the whole block first.
  TWYVExprToken() noexcept {}
  TWYVExprToken(const TWYVExprToken&) = delete;
  TWYVExprToken& operator=(const TWYVExprToken&) = delete;
  // Parses make and free nodes by the thousand: each thread keeps up to
  // 1,024 freed node blocks (and as many text objects) for its next nodes
  // (not in sanitizer builds, which must see every block come and go).
  static void* operator new(std::size_t Size);
  static void operator delete(void* Block, std::size_t Size) noexcept;
  // Frees Value only; operands and arguments are not freed.
  virtual ~TWYVExprToken();

  // Bytes of heap that nodes of this thread have made so far: node blocks,
  // argument storage, texts and cold blocks, each with the allocator's
  // overhead. It only grows (what is freed is not taken back), so the
  // difference between two readings is what was made in between; a compile
  // charges its budget with it (TWYVCompiledExpr::CompileMemoryUsed).
  static int64_t BytesMade() noexcept;
  // What a copy of Token's tree (CopyTokenTree) adds to BytesMade at most;
  // 0 for nil. Linear in the tree.
  static int64_t TreeBytes(const TWYVExprToken* Token);

  // ---- Virtual operations ----------------------------------------------------
  // The object's own size, 2 bytes per code unit of the nine strings
  // (TokenConstant, OptimizeName, OptimizeHintName, DatabaseName, SourceName,
  // Name, OriginName, CorrelationName, CorrelationDescription), the
  // MemorySize of both operands, 4 bytes per allocated argument slot, the
  // MemorySize of each non-nil argument in use, and the Value's MemorySize
  // when it is a contained value.
  virtual int64_t GetMemorySize() const;
  // A new token of the same class, as a fresh token is.
  virtual std::unique_ptr<TWYVExprToken> Create() const;
  // Copies every scalar and string field of Source (the integer type
  // attributes directly, not through the setters), SourceToken, TargetToken,
  // OptimizeWhereSource, UpperToken and FilterObject; AssignedToken becomes
  // &Source. With CopyReferences the operands and arguments become Source's
  // (which then name this token as their parent), else there are no operands
  // and NumArguments is Source's with every slot nil. Value is never copied.
  virtual void Assign(TWYVExprToken& Source, bool CopyReferences);
  // True when TokenType, TokenOperator, TokenID, DataType, SubType, Length,
  // Scale, Collation and PartialLength are equal, DatabaseName, SourceName,
  // CorrelationName and Name equal ignoring case, and, for a ttCONST when
  // IncludeConstant, TokenConstant equal ignoring case. Operands and
  // arguments are not compared.
  virtual bool Compare(const TWYVExprToken& Other, bool IncludeConstant) const;

  int64_t MemorySize() const { return GetMemorySize(); }

  // ---- Tree operations (wyvtokentree.cpp) ------------------------------------
  // A deep copy of the tree under Token (nil for nil), made with Create and
  // Assign without references. References (SourceToken, TargetToken) inside
  // the copy that point at a copied select column or table reference of the
  // same query are redirected to the copy; others stay as they were. The
  // copy's root has no UpperToken: the caller attaches it where it goes.
  static TWYVExprToken* CopyTokenTree(TWYVExprToken* Token);
  // Both nil, or equal operands, argument counts, arguments (nil against nil)
  // and tokens (Compare with IncludeConstant).
  static bool CompareTokenTrees(const TWYVExprToken* A, const TWYVExprToken* B);
  // The comparison operator for exchanged operands (GE <-> LE, GT <-> LT).
  static void MirrorComparison(TWYVExprToken* Token);
  // Exchanges the left and right operands.
  static void SwapOperands(TWYVExprToken* Token);
  // MirrorComparison, then SwapOperands: 5 < X becomes X > 5.
  static void SwapComparison(TWYVExprToken* Token);
  // The operator under NOT: EQ <-> NE, GE -> LT, GT -> LE, LE -> GT, LT -> GE,
  // AND <-> OR; others unchanged.
  static void NegateComparison(TWYVExprToken* Token);
  // Each predicate <-> its NOT form (BETWEEN, CONTAINS, CONTAINSANY, IN,
  // ISNULL/ISNOTNULL, LIKE); others unchanged.
  static void NegatePredicate(TWYVExprToken* Token);
  // Pushes NOT down to the leaves of a Boolean condition and returns the
  // token that replaces Token (the caller stores it where Token stood). A
  // NOT node is freed (its operand survives); with Negate, a condition that
  // has no negation rule (a ?, TRUE, a column) is kept under a new NOT node.
  static TWYVExprToken* PushDownNot(TWYVExprToken* Token, bool Negate);

  // ---- Type operations ---------------------------------------------------------
  // Copies DataType, SubType, Length, Scale and Collation directly; a
  // ttDYNPARAM receiving tcCharacter or tcBytes with subtype 0 gets Length 0.
  void AssignType(const TWYVExprToken& Source);
  // A tcCharacter token with a non-zero subtype gets subtype 0.
  void AdjustCharType();
  // Copies Line, Col and ExprPos.
  void AssignPos(const TWYVExprToken& Source);

  // ---- Arguments -----------------------------------------------------------------
  // The array is the allocated slots (ArgumentCapacity of them). An index
  // outside it raises EWYVGeneralException; slots at or after NumArguments
  // read nil.
  int32_t NumArguments() const noexcept { return FNumArguments; }
  // Stores Value when it differs, growing the array when needed. A smaller
  // count clears the slots given up (their nodes are not freed); a negative
  // one raises EWYVGeneralException.
  void SetNumArguments(int32_t Value);
  // Room for Count arguments in one step, for a caller that knows how many
  // it will add; NumArguments and ArgumentCapacity stay as they are.
  void ReserveArguments(int32_t Count) {
    if (Count > FArgumentStorage) GrowStorage(Count);
  }
  int32_t ArgumentCapacity() const noexcept { return FArgumentTokensCapacity; }
  // The argument in slot Index of the array (slots of the charged capacity
  // beyond the storage read nil).
  TWYVExprToken* Argument(int32_t Index) const {
    if (Index < 0 || Index >= FArgumentTokensCapacity) CheckArgumentIndex(Index);
    return Index < FArgumentStorage ? FArgumentTokens[size_t(Index)] : nullptr;
  }
  // The argument at Index when 0 <= Index < NumArguments, else nil (no raise).
  TWYVExprToken* OptionalArgument(int32_t Index) const noexcept {
    return Index >= 0 && Index < FNumArguments ? FArgumentTokens[size_t(Index)] : nullptr;
  }
  // The name of that argument; empty when there is none.
  std::u16string OptionalArgumentName(int32_t Index) const;
  // The arguments in use (NumArguments of them; entries may be nil).
  std::span<TWYVExprToken* const> ArgumentTokens() const noexcept {
    return {FArgumentTokens, size_t(FNumArguments)};
  }
  // NumArguments + 1; Value stored last; Value's UpperToken := this when set.
  void AddArgument(TWYVExprToken* Value);
  // NumArguments + 1; the arguments from InsertPos on move up one place;
  // Value stored at InsertPos with this as UpperToken when set. InsertPos
  // beyond the old count leaves the slots between nil.
  void InsertArgument(int32_t InsertPos, TWYVExprToken* Value);
  // The arguments after DeletePos move down one place, the last slot becomes
  // nil, NumArguments - 1. The removed node is not freed.
  void DeleteArgument(int32_t DeletePos);
  // The argument at FromPos moves to ToPos and those between shift by one
  // place toward FromPos (DeleteArgument then InsertArgument in one step).
  void MoveArgument(int32_t FromPos, int32_t ToPos);
  // Stores Value at SetPos (no growth) and sets its UpperToken when set.
  void SetArgument(int32_t SetPos, TWYVExprToken* Value);

  // ---- Operands ----------------------------------------------------------------
  TWYVExprToken* LeftToken() const noexcept { return FLeftToken; }
  TWYVExprToken* RightToken() const noexcept { return FRightToken; }
  // Store Value; a set Value gets this token as its UpperToken.
  void SetLeftToken(TWYVExprToken* Value);
  void SetRightToken(TWYVExprToken* Value);
  TWYVExprToken* UpperToken() const noexcept { return FUpperToken; }
  void SetUpperToken(TWYVExprToken* Value) noexcept { FUpperToken = Value; }

  // ---- Type attributes -----------------------------------------------------------
  // The setters do nothing when the value is unchanged; otherwise they apply
  // the data-type rules for Unicode text (ApplyDataType, ApplySubType,
  // ApplyLength without word prefix, ApplyScale), which keep the other
  // attributes consistent.
  int32_t DataType() const noexcept { return FDataType; }
  void SetDataType(int32_t Value);
  int32_t SubType() const noexcept { return FSubType; }
  void SetSubType(int32_t Value);
  int32_t Length() const noexcept { return FLength; }
  void SetLength(int32_t Value);
  int32_t Scale() const noexcept { return FScale; }
  void SetScale(int32_t Value);
  int32_t Collation() const noexcept { return FCollation; }
  void SetCollation(int32_t Value) noexcept { FCollation = Value; }
  // Collation flag bits 20, 21, 22 and 23.
  bool IgnoreCase() const noexcept;
  void SetIgnoreCase(bool Value) noexcept;
  bool IgnoreAccent() const noexcept;
  void SetIgnoreAccent(bool Value) noexcept;
  bool IgnoreKana() const noexcept;
  void SetIgnoreKana(bool Value) noexcept;
  bool IgnoreWidth() const noexcept;
  void SetIgnoreWidth(bool Value) noexcept;
  // A ttCONST whose DataType is 0 and whose text is NULL in any case.
  bool NullConstant() const noexcept;

  // ---- Plain fields ----------------------------------------------------------------
  const std::u16string& TokenConstant() const noexcept { return FTokenConstant ? *FTokenConstant : EmptyText(); }
  void SetTokenConstant(std::u16string_view Value) { SetText(FTokenConstant, Value); }
  TWYVTokenType TokenType() const noexcept { return FTokenType; }
  void SetTokenType(TWYVTokenType Value) noexcept {
    FTokenType = Value;
    ForgetHandler();
  }
  TWYVTokenOperator TokenOperator() const noexcept { return FTokenOperator; }
  void SetTokenOperator(TWYVTokenOperator Value) noexcept {
    FTokenOperator = Value;
    ForgetHandler();
  }
  int32_t TokenID() const noexcept { return FTokenID; }
  void SetTokenID(int32_t Value) noexcept { FTokenID = Value; }
  int32_t PartialLength() const noexcept { return FCold ? FCold->PartialLength : 0; }
  void SetPartialLength(int32_t Value) {
    if (Value != 0 || FCold) Cold().PartialLength = Value;
  }

  // Optimiser marks: type 0 none, 1 partly, 2 fully answered by an index.
  int32_t OptimizeType() const noexcept { return FCold ? FCold->OptimizeType : 0; }
  void SetOptimizeType(int32_t Value) {
    if (Value != 0 || FCold) Cold().OptimizeType = Value;
  }
  int32_t LastOptimizeType() const noexcept { return FCold ? FCold->LastOptimizeType : 0; }
  void SetLastOptimizeType(int32_t Value) {
    if (Value != 0 || FCold) Cold().LastOptimizeType = Value;
  }
  int32_t OptimizeCount() const noexcept { return FCold ? FCold->OptimizeCount : 0; }
  void SetOptimizeCount(int32_t Value) {
    if (Value != 0 || FCold) Cold().OptimizeCount = Value;
  }
  int64_t OptimizeCost() const noexcept { return FCold ? FCold->OptimizeCost : 0; }
  void SetOptimizeCost(int64_t Value) {
    if (Value != 0 || FCold) Cold().OptimizeCost = Value;
  }
  const std::u16string& OptimizeName() const noexcept { return SideText(stOptimizeName); }
  void SetOptimizeName(std::u16string_view Value) { SetSideText(stOptimizeName, Value); }
  const std::u16string& OptimizeHintName() const noexcept { return SideText(stOptimizeHintName); }
  void SetOptimizeHintName(std::u16string_view Value) { SetSideText(stOptimizeHintName, Value); }
  int32_t OptimizeNumber() const noexcept { return FCold ? FCold->OptimizeNumber : 0; }
  void SetOptimizeNumber(int32_t Value) {
    if (Value != 0 || FCold) Cold().OptimizeNumber = Value;
  }
  bool OptimizeWhere() const noexcept { return FCold && FCold->OptimizeWhere; }
  void SetOptimizeWhere(bool Value) {
    if (Value || FCold) Cold().OptimizeWhere = Value;
  }
  TWYVExprToken* OptimizeWhereSource() const noexcept { return FCold ? FCold->OptimizeWhereSource : nullptr; }
  void SetOptimizeWhereSource(TWYVExprToken* Value) {
    if (Value != nullptr || FCold) Cold().OptimizeWhereSource = Value;
  }
  int32_t Level() const noexcept { return FCold ? FCold->Level : 0; }
  void SetLevel(int32_t Value) {
    if (Value != 0 || FCold) Cold().Level = Value;
  }

  // Source position: 1-based line and column, 1-based index in code units.
  bool Parentheses() const noexcept { return FParentheses; }
  void SetParentheses(bool Value) noexcept { FParentheses = Value; }
  int32_t Line() const noexcept { return FLine; }
  void SetLine(int32_t Value) noexcept { FLine = Value; }
  int32_t Col() const noexcept { return FCol; }
  void SetCol(int32_t Value) noexcept { FCol = Value; }
  int32_t ExprPos() const noexcept { return FExprPos; }
  void SetExprPos(int32_t Value) noexcept { FExprPos = Value; }
  // A debugger sets and clears the flag while the script runs on another
  // thread: an atomic flag, relaxed (it orders nothing else).
  bool Breakpoint() const noexcept { return FBreakpoint.load(std::memory_order_relaxed); }
  void SetBreakpoint(bool Value) noexcept { FBreakpoint.store(Value, std::memory_order_relaxed); }

  // Names and bound references.
  const std::u16string& DatabaseName() const noexcept { return SideText(stDatabaseName); }
  void SetDatabaseName(std::u16string_view Value) { SetSideText(stDatabaseName, Value); }
  bool DatabaseOpen() const noexcept { return FDatabaseOpen; }
  void SetDatabaseOpen(bool Value) noexcept { FDatabaseOpen = Value; }
  const std::u16string& SourceName() const noexcept { return SideText(stSourceName); }
  void SetSourceName(std::u16string_view Value) { SetSideText(stSourceName, Value); }
  TWYVExprToken* SourceToken() const noexcept { return FSourceToken; }
  void SetSourceToken(TWYVExprToken* Value) noexcept { FSourceToken = Value; }
  TWYVExprToken* TargetToken() const noexcept { return FTargetToken; }
  void SetTargetToken(TWYVExprToken* Value) noexcept { FTargetToken = Value; }
  const std::u16string& Name() const noexcept { return FName ? *FName : EmptyText(); }
  void SetName(std::u16string_view Value) { SetText(FName, Value); }
  const std::u16string& OriginName() const noexcept { return SideText(stOriginName); }
  void SetOriginName(std::u16string_view Value) { SetSideText(stOriginName, Value); }
  int32_t ID() const noexcept { return FCold ? FCold->ID : 0; }
  void SetID(int32_t Value) {
    if (Value != 0 || FCold) Cold().ID = Value;
  }
  const std::u16string& CorrelationName() const noexcept { return SideText(stCorrelationName); }
  void SetCorrelationName(std::u16string_view Value) { SetSideText(stCorrelationName, Value); }
  const std::u16string& CorrelationDescription() const noexcept { return SideText(stCorrelationDescription); }
  void SetCorrelationDescription(std::u16string_view Value) { SetSideText(stCorrelationDescription, Value); }
  int32_t Position() const noexcept { return FPosition; }
  void SetPosition(int32_t Value) noexcept { FPosition = Value; }
  bool Hidden() const noexcept { return FHidden; }
  void SetHidden(bool Value) noexcept { FHidden = Value; }
  // The parser's note of this node's depth (0: not known). Neither copied
  // nor compared: it means something only to the parse that made the node.
  int32_t ParseDepth() const noexcept { return FParseDepth; }
  void SetParseDepth(int32_t Value) noexcept { FParseDepth = Value; }

  // The attached value, owned by the token (nil when none).
  TWYVValue* Value() const noexcept { return FCold ? FCold->Value.get() : nullptr; }
  // Frees the value held before and takes Value.
  void SetValue(std::unique_ptr<TWYVValue> Value);
  // Hands the value over to the caller; the token holds none afterwards.
  std::unique_ptr<TWYVValue> ReleaseValue() noexcept {
    if (!FCold) return nullptr;
    ForgetValueAccess();
    return std::move(FCold->Value);
  }
  // The evaluator's cache (above); never copied by Assign.
  TWYVTokenEvalCache& EvalCache() { return Cold().EvalCache; }
  // The execution filter that query execution attached; not owned.
  void* FilterObject() const noexcept { return FCold ? FCold->FilterObject : nullptr; }
  void SetFilterObject(void* Value) {
    if (Value != nullptr || FCold) Cold().FilterObject = Value;
  }
  // The token whose fields Assign last copied into this one.
  TWYVExprToken* AssignedToken() const noexcept { return FCold ? FCold->AssignedToken : nullptr; }

 private:
  // This node's share of MemorySize: itself, its strings, its argument
  // slots and a contained value.
  int64_t OwnMemorySize() const;
  // This node's share of TreeBytes.
  int64_t OwnBytes() const noexcept;
  // Makes the array hold at least Count slots (capacity rule above).
  void GrowArguments(int32_t Count);
  // Makes the storage hold at least Count (<= the capacity) slots.
  void GrowStorage(int32_t Count);
  // Raises EWYVGeneralException for an index outside the array.
  void CheckArgumentIndex(int32_t Index) const;
  // Clears the direct access to Value kept in the evaluator's cache.
  void ForgetValueAccess() noexcept {
    if (!FCold) return;
    FCold->EvalCache.Kind = 0;
    FCold->EvalCache.Null = nullptr;
    FCold->EvalCache.Stream = nullptr;
  }
  void ForgetHandler() noexcept {
    if (!FCold) return;
    FCold->EvalCache.Handler = nullptr;
    FCold->EvalCache.Leaf = false;
  }
  static const std::u16string& EmptyText() noexcept;
  // The text of Name or TokenConstant. Nearly every node has one, so its
  // object comes from the thread's kept blocks, as nodes do (a text longer
  // than a string holds inside itself has its own heap buffer besides).
  struct TText : std::u16string {
    using std::u16string::basic_string;
    static void* operator new(std::size_t Size);
    static void operator delete(void* Block, std::size_t Size) noexcept;
  };
  // Name and TokenConstant: nil while empty.
  static void SetText(std::unique_ptr<TText>& Text, std::u16string_view Value);

  // The side texts, one entry per name set (see Layout above).
  enum TSideTextField : uint8_t {
    stOptimizeName,
    stOptimizeHintName,
    stDatabaseName,
    stSourceName,
    stOriginName,
    stCorrelationName,
    stCorrelationDescription,
  };
  struct TSideText {
    std::unique_ptr<TSideText> Next;
    TSideTextField Field;
    std::u16string Text;
  };
  // What the validater, the optimiser and the evaluators add to some nodes.
  struct TColdFields {
    std::unique_ptr<TWYVValue> Value;
    TWYVTokenEvalCache EvalCache;
    TWYVExprToken* AssignedToken = nullptr;
    TWYVExprToken* OptimizeWhereSource = nullptr;
    void* FilterObject = nullptr;
    int64_t OptimizeCost = 0;
    int32_t ID = 0;
    int32_t Level = 0;
    int32_t PartialLength = 0;
    int32_t OptimizeType = 0;
    int32_t LastOptimizeType = 0;
    int32_t OptimizeCount = 0;
    int32_t OptimizeNumber = 0;
    bool OptimizeWhere = false;
  };
  // The text of Field, or an empty one.
  const std::u16string& SideText(TSideTextField Field) const noexcept;
  // An empty Value for a field not set makes nothing.
  void SetSideText(TSideTextField Field, std::u16string_view Value);
  TColdFields& Cold();

  TWYVExprToken* FUpperToken = nullptr;
  TWYVExprToken* FLeftToken = nullptr;
  TWYVExprToken* FRightToken = nullptr;
  TWYVExprToken* FSourceToken = nullptr;
  TWYVExprToken* FTargetToken = nullptr;
  std::unique_ptr<TText> FTokenConstant;
  std::unique_ptr<TText> FName;
  // FArgumentStorage entries (nil beyond the count); FArgumentTokensCapacity
  // is the charged capacity of the rule above, which indexes are checked
  // against (the storage may be smaller or larger). Up to InlineArguments
  // entries live in the node itself, so the many nodes of one or two
  // arguments (column references, operators, clauses) make no array; more
  // live in a heap array owned by the node.
  static constexpr int32_t InlineArguments = 2;
  TWYVExprToken* FInlineArguments[InlineArguments] = {nullptr, nullptr};
  TWYVExprToken** FArgumentTokens = FInlineArguments;
  std::unique_ptr<TSideText> FSideTexts;
  std::unique_ptr<TColdFields> FCold;
  int32_t FNumArguments = 0;
  int32_t FArgumentTokensCapacity = 0;
  int32_t FArgumentStorage = InlineArguments;
  int32_t FTokenID = 0;
  int32_t FDataType = 0;
  int32_t FSubType = 0;
  int32_t FLength = 0;
  int32_t FScale = 0;
  int32_t FCollation = 0;
  int32_t FLine = 0;
  int32_t FCol = 0;
  int32_t FExprPos = 0;
  int32_t FPosition = -1;
  int32_t FParseDepth = 0;
  TWYVTokenType FTokenType = ttNONE;
  TWYVTokenOperator FTokenOperator = toNONE;
  bool FParentheses = false;
  std::atomic<bool> FBreakpoint{false};
  bool FDatabaseOpen = false;
  bool FHidden = false;
};

}  // namespace wyv

// TWYVExprToken: fields, type setters, Assign/Compare and the argument array.
// The tree routines of the class live in wyvtokentree.cpp.
#include "engine/sql/wyvexprtoken.h"

#include <algorithm>
#include <atomic>

#include "engine/foundation/text/wyvcollation.h"
#include "engine/foundation/wyvcommon.h"
#include "engine/foundation/values/wyvcontainedvalue.h"
#include "engine/foundation/wyverror.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/streams/wyvmemstream.h"
#include "engine/foundation/text/wyvstring.h"
#include "engine/foundation/values/wyvtype.h"

namespace wyv {

namespace {
// Bytes charged per allocated argument slot: a 32-bit node reference.
constexpr int64_t ArgumentSlotSize = 4;
// The argument array grows in steps of this many slots.
constexpr int32_t ArgumentCapacityStep = 8;
}  // namespace

// ---- Node blocks --------------------------------------------------------------------------------

namespace {

// What a heap block of Size bytes takes: the allocator's header, the
// rounding to 16 bytes and its smallest block.
constexpr int64_t BlockBytes(int64_t Size) { return (Size + 8 + 15) / 16 * 16 < 32 ? 32 : (Size + 8 + 15) / 16 * 16; }
// The longest text a std::u16string keeps inside itself.
constexpr size_t InlineTextCapacity = 7;
// What a text holds on the heap beyond its own object.
int64_t TextBufferBytes(const std::u16string& Text) {
  // The capacity is counted, not the length, plus one unit for the terminator, at 2 bytes a unit.
  // A capacity of 14 is 30 bytes, which BlockBytes turns into 48; a capacity of 7 or less adds 0.
  return Text.capacity() > InlineTextCapacity ? BlockBytes(int64_t(Text.capacity() + 1) * 2) : 0;
}

thread_local int64_t TokenBytesMade = 0;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its address and thread sanitizers with these macros.
constexpr bool KeepFreedNodes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// Clang answers through __has_feature. The question sits in a nested #if because a preprocessor
// without that macro could not parse the call inside the #elif condition itself.
constexpr bool KeepFreedNodes = false;
#else
constexpr bool KeepFreedNodes = true;
#endif
#else
constexpr bool KeepFreedNodes = true;
#endif
// The limit holds per thread and per block size, since nodes and text objects have separate lists.
// A block freed while its list is full goes back to the heap.
constexpr int32_t MaxKeptBlocks = 1024;

// A kept block links to the next one through its first bytes.
struct TKeptBlock {
  TKeptBlock* Next;
};

// The blocks of one size this thread keeps. Plain data, so it is readable
// during the whole life of the thread; Closed once the thread's end has
// given the blocks back, after which a freed block goes straight back too.
struct TKeptBlocks {
  TKeptBlock* First = nullptr;
  int32_t Count = 0;
  // Whether this thread has made the TKeptBlocksRelease object that empties the list at its end.
  bool Registered = false;
  bool Closed = false;
};

// One list per block size: nodes, and the objects of their texts.
template <std::size_t BlockSize>
TKeptBlocks& KeptBlocks() noexcept {
  // The template parameter gives every block size a list of its own, so a block taken from a list
  // has the size asked for.
  thread_local TKeptBlocks kept;
  return kept;
}

// Gives the kept blocks back when the thread ends.
template <std::size_t BlockSize>
struct TKeptBlocksRelease {
  ~TKeptBlocksRelease() {
    TKeptBlocks& kept = KeptBlocks<BlockSize>();
    while (kept.First != nullptr) {
      TKeptBlock* block = kept.First;
      // The link lies inside the block, so it must be read before the block is deleted.
      kept.First = block->Next;
      ::operator delete(static_cast<void*>(block));
    }
    kept.Count = 0;
    // Other thread-local objects may be destroyed after this one and still free nodes. With Closed
    // set, GiveBlock sends those blocks to the heap instead of a list that nobody empties any
    // more.
    kept.Closed = true;
  }
};

// A block of BlockSize bytes, kept or new.
template <std::size_t BlockSize>
void* TakeBlock() {
  // A freed block stores the list link in its own bytes, so it has to be large enough for one.
  static_assert(BlockSize >= sizeof(TKeptBlock));
  if constexpr (KeepFreedNodes) {
    TKeptBlocks& kept = KeptBlocks<BlockSize>();
    if (kept.First != nullptr) {
      TKeptBlock* block = kept.First;
      kept.First = block->Next;
      --kept.Count;
      // The block still holds bytes of its former object and of the link. The constructor
      // therefore has to set every field, and a new field of the node needs an initialiser in its
      // declaration.
      return block;
    }
  }
  return ::operator new(BlockSize);
}

// Keeps Block (of BlockSize bytes) for the thread's next one, or frees it.
template <std::size_t BlockSize>
void GiveBlock(void* Block) noexcept {
  if constexpr (KeepFreedNodes) {
    // The list belongs to the thread that frees the block, which need not be the one that made it.
    // That works because every block comes from the global operator new, whichever list it passes
    // through later.
    TKeptBlocks& kept = KeptBlocks<BlockSize>();
    if (!kept.Closed && kept.Count < MaxKeptBlocks) {
      if (!kept.Registered) {
        // Made at the first kept block of a thread, so that its end gives
        // them back.
        kept.Registered = true;
        // Control reaches this declaration once per thread and size, guarded by Registered.
        // Constructing the object is what schedules its destructor for the end of the thread.
        thread_local TKeptBlocksRelease<BlockSize> release;
        (void)release;
      }
      TKeptBlock* block = static_cast<TKeptBlock*>(Block);
      block->Next = kept.First;
      kept.First = block;
      // Count must follow every push and pop, because the limit is tested against it and not
      // against the length of the chain.
      ++kept.Count;
      return;
    }
  }
  ::operator delete(Block);
}

}  // namespace

void* TWYVExprToken::operator new(std::size_t Size) {
  // The charge is made for a reused block as well, so the counter shows what nodes were made and
  // not how often the heap was asked.
  TokenBytesMade += BlockBytes(int64_t(Size));
  // A derived class of another size inherits this operator and arrives here with its own Size. Its
  // blocks bypass the list, whose blocks would not fit it.
  if (Size == sizeof(TWYVExprToken)) return TakeBlock<sizeof(TWYVExprToken)>();
  return ::operator new(Size);
}

void TWYVExprToken::operator delete(void* Block, std::size_t Size) noexcept {
  if (Block == nullptr) return;
  // The destructor is virtual, so Size is that of the object's real class even when it is deleted
  // through a base pointer. The same test as in operator new thus picks the matching route.
  if (Size == sizeof(TWYVExprToken)) {
    GiveBlock<sizeof(TWYVExprToken)>(Block);
    return;
  }
  ::operator delete(Block);
}

// Nothing is added to TokenBytesMade here: SetText charges the text object together with its
// character buffer, and a charge here would count the object twice.
void* TWYVExprToken::TText::operator new(std::size_t Size) {
  if (Size == sizeof(TText)) return TakeBlock<sizeof(TText)>();
  return ::operator new(Size);
}

void TWYVExprToken::TText::operator delete(void* Block, std::size_t Size) noexcept {
  if (Block == nullptr) return;
  if (Size == sizeof(TText)) {
    GiveBlock<sizeof(TText)>(Block);
    return;
  }
  ::operator delete(Block);
}

TWYVExprToken::~TWYVExprToken() {
  // The inline slots are part of the node, so delete[] applies just to an array made by
  // GrowStorage. The nodes in the slots stay alive. The unique_ptr members free the texts, the
  // side chain and the cold block with its Value.
  if (FArgumentTokens != FInlineArguments) delete[] FArgumentTokens;
}

int64_t TWYVExprToken::BytesMade() noexcept { return TokenBytesMade; }

int64_t TWYVExprToken::OwnBytes() const noexcept {
  // A copy's texts are as long as the originals, with the room a string
  // gives a text assigned to an empty one; its array holds the count; Assign
  // gives it a cold block.
  const auto copiedText = [](const std::u16string& Text) -> int64_t {
    if (Text.size() <= InlineTextCapacity) return 0;
    // A string growing out of its inline room takes at least twice that room, 14 units. A text of
    // 10 units is thus counted as 15 * 2 = 30 bytes, a block of 48; one of 20 units as 42 bytes, a
    // block of 64.
    return BlockBytes(int64_t(std::max(Text.size(), 2 * InlineTextCapacity) + 1) * 2);
  };
  // The cold block is counted even when this node has none, because Assign makes one in the copy
  // to record AssignedToken.
  int64_t Result = BlockBytes(int64_t(sizeof(TWYVExprToken))) + BlockBytes(int64_t(sizeof(TColdFields)));
  if (FNumArguments > 0) Result += BlockBytes(int64_t(FNumArguments) * int64_t(sizeof(TWYVExprToken*)));
  // A text object that was emptied later still exists here but is skipped, as SetText makes no
  // object for an empty value in a fresh copy.
  for (const std::unique_ptr<TText>* Text : {&FTokenConstant, &FName})
    if (*Text && !(*Text)->empty()) Result += BlockBytes(int64_t(sizeof(std::u16string))) + copiedText(**Text);
  // An emptied side text is counted too, because Assign copies the chain entry by entry without
  // looking at the text.
  for (const TSideText* Entry = FSideTexts.get(); Entry != nullptr; Entry = Entry->Next.get())
    Result += BlockBytes(int64_t(sizeof(TSideText))) + copiedText(Entry->Text);
  return Result;
}

int64_t TWYVExprToken::TreeBytes(const TWYVExprToken* Token) {
  int64_t Result = 0;
  // The walk keeps its pending nodes on the heap, so a deep tree does not use up the call stack.
  // The order of visits does not matter for a sum.
  std::vector<const TWYVExprToken*> Stack;
  if (Token != nullptr) Stack.push_back(Token);
  while (!Stack.empty()) {
    const TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    Result += Node->OwnBytes();
    if (Node->FLeftToken) Stack.push_back(Node->FLeftToken);
    if (Node->FRightToken) Stack.push_back(Node->FRightToken);
    for (const TWYVExprToken* Argument : Node->ArgumentTokens())
      if (Argument) Stack.push_back(Argument);
  }
  return Result;
}

int64_t TWYVExprToken::OwnMemorySize() const {
  int64_t Result = int64_t(sizeof(TWYVExprToken));
  Result += GetTextByteLength(TokenConstant()) + GetTextByteLength(Name());
  for (const TSideText* Entry = FSideTexts.get(); Entry != nullptr; Entry = Entry->Next.get())
    Result += GetTextByteLength(Entry->Text);
  // The charge follows the capacity and not the storage: 3 arguments have a capacity of 8 and cost
  // 32 bytes, however many slots are really allocated. ReserveArguments therefore does not change
  // the result.
  Result += ArgumentSlotSize * FArgumentTokensCapacity;
  // The cast gives null both for a node without a Value and for a value that is not a contained
  // one, and neither adds anything.
  if (auto* Contained = dynamic_cast<TWYVContainedValue*>(Value())) Result += Contained->MemorySize();
  return Result;
}

const std::u16string& TWYVExprToken::SideText(TSideTextField Field) const noexcept {
  // A static object, so that the returned reference stays valid although the node has no entry for
  // the field.
  static const std::u16string Empty;
  for (const TSideText* Entry = FSideTexts.get(); Entry != nullptr; Entry = Entry->Next.get())
    if (Entry->Field == Field) return Entry->Text;
  return Empty;
}

void TWYVExprToken::SetSideText(TSideTextField Field, std::u16string_view Value) {
  for (TSideText* Entry = FSideTexts.get(); Entry != nullptr; Entry = Entry->Next.get())
    if (Entry->Field == Field) {
      const int64_t Before = TextBufferBytes(Entry->Text);
      Entry->Text = Value;
      // A changed size means that the string took a new buffer. The whole buffer is charged and
      // not the difference, since the counter records what was made and takes nothing back for the
      // old one.
      if (const int64_t After = TextBufferBytes(Entry->Text); After != Before) TokenBytesMade += After;
      return;
    }
  // This is reached when the field has no entry. An existing entry set to an empty text was
  // handled above and stays in the chain with its buffer.
  if (Value.empty()) return;
  auto Entry = std::make_unique<TSideText>();
  Entry->Field = Field;
  Entry->Text = Value;
  TokenBytesMade += BlockBytes(int64_t(sizeof(TSideText))) + TextBufferBytes(Entry->Text);
  // The old chain must move into the new entry before the head is overwritten; the other way round
  // the assignment would destroy it. New entries go to the front, so the chain runs from the
  // latest to the earliest field.
  Entry->Next = std::move(FSideTexts);
  FSideTexts = std::move(Entry);
}

TWYVExprToken::TColdFields& TWYVExprToken::Cold() {
  // The block is made once and kept until the node is destroyed, so a reference to it stays good
  // for the node's life. The setters check for a default value before they call this; EvalCache
  // does not and makes the block at once.
  if (!FCold) {
    FCold = std::make_unique<TColdFields>();
    TokenBytesMade += BlockBytes(int64_t(sizeof(TColdFields)));
  }
  return *FCold;
}

const std::u16string& TWYVExprToken::EmptyText() noexcept {
  static const std::u16string Empty;
  return Empty;
}

void TWYVExprToken::SetText(std::unique_ptr<TText>& Text, std::u16string_view Value) {
  // Once made, the text object stays, even when the new value is empty. Whether a node has a text
  // must therefore be decided by the string and not by the pointer.
  if (Text) {
    const int64_t Before = TextBufferBytes(*Text);
    Text->assign(Value);
    if (const int64_t After = TextBufferBytes(*Text); After != Before) TokenBytesMade += After;
  } else if (!Value.empty()) {
    Text = std::make_unique<TText>(Value);
    TokenBytesMade += BlockBytes(int64_t(sizeof(std::u16string))) + TextBufferBytes(*Text);
  }
}

int64_t TWYVExprToken::GetMemorySize() const {
  // The sum over the tree, walked with a stack of its own: a long AND chain
  // is as deep as it is long.
  int64_t Result = 0;
  std::vector<const TWYVExprToken*> Stack{this};
  while (!Stack.empty()) {
    const TWYVExprToken* Node = Stack.back();
    Stack.pop_back();
    Result += Node->OwnMemorySize();
    if (Node->FLeftToken) Stack.push_back(Node->FLeftToken);
    if (Node->FRightToken) Stack.push_back(Node->FRightToken);
    for (const TWYVExprToken* Argument : Node->ArgumentTokens())
      if (Argument) Stack.push_back(Argument);
  }
  return Result;
}

std::unique_ptr<TWYVExprToken> TWYVExprToken::Create() const { return std::make_unique<TWYVExprToken>(); }

void TWYVExprToken::Assign(TWYVExprToken& Source, bool CopyReferences) {
  SetTokenConstant(Source.TokenConstant());
  FTokenType = Source.FTokenType;
  FTokenOperator = Source.FTokenOperator;
  // The type and operator were stored past their setters, so the handler cached for the old pair
  // has to be dropped here.
  ForgetHandler();
  FTokenID = Source.FTokenID;
  FDataType = Source.FDataType;
  FSubType = Source.FSubType;
  FLength = Source.FLength;
  FScale = Source.FScale;
  FCollation = Source.FCollation;
  {
    TColdFields& cold = Cold();
    // Stands in for a source without a cold block, so that marks left in this token from earlier
    // use return to their defaults. Value and EvalCache are left out of the copying below: this
    // token keeps its own Value and the direct access to it.
    const TColdFields none;
    const TColdFields& from = Source.FCold ? *Source.FCold : none;
    cold.OptimizeWhereSource = from.OptimizeWhereSource;
    cold.FilterObject = from.FilterObject;
    cold.OptimizeCost = from.OptimizeCost;
    cold.ID = from.ID;
    cold.Level = from.Level;
    cold.PartialLength = from.PartialLength;
    cold.OptimizeType = from.OptimizeType;
    cold.LastOptimizeType = from.LastOptimizeType;
    cold.OptimizeCount = from.OptimizeCount;
    cold.OptimizeNumber = from.OptimizeNumber;
    cold.OptimizeWhere = from.OptimizeWhere;
    cold.AssignedToken = &Source;
  }
  FParentheses = Source.FParentheses;
  FLine = Source.FLine;
  FCol = Source.FCol;
  FExprPos = Source.FExprPos;
  FBreakpoint.store(Source.FBreakpoint.load(std::memory_order_relaxed), std::memory_order_relaxed);
  FDatabaseOpen = Source.FDatabaseOpen;
  SetName(Source.Name());
  {
    // The chain is rebuilt in the source's order.
    std::unique_ptr<TSideText>* Tail = &FSideTexts;
    // Tail points at the link to fill next. Entries this token already has are overwritten in
    // place and new ones are made when they run out.
    for (const TSideText* Entry = Source.FSideTexts.get(); Entry != nullptr; Entry = Entry->Next.get()) {
      if (!*Tail) *Tail = std::make_unique<TSideText>();
      (*Tail)->Field = Entry->Field;
      (*Tail)->Text = Entry->Text;
      Tail = &(*Tail)->Next;
    }
    // Cuts off what the source did not need. With three entries here and one in the source, the
    // first is reused and the other two are freed; with none in the source the whole chain goes.
    Tail->reset();
  }
  FPosition = Source.FPosition;
  FHidden = Source.FHidden;
  // The copy names the source's parent, but that parent does not point back at the copy until the
  // caller stores it there.
  FUpperToken = Source.FUpperToken;
  if (CopyReferences) {
    // Source keeps its pointers as well, so both tokens now reach the same operands while the
    // operands name this one as parent. The trees must not both be freed in that state.
    SetLeftToken(Source.FLeftToken);
    SetRightToken(Source.FRightToken);
  } else {
    // The former operands are dropped without being freed, so a caller that reuses a token must
    // have dealt with them first.
    FLeftToken = nullptr;
    FRightToken = nullptr;
  }
  FSourceToken = Source.FSourceToken;
  FTargetToken = Source.FTargetToken;
  SetNumArguments(Source.FNumArguments);
  // Clearing is needed although new slots start as nil: a token that had 2 arguments and now gets
  // 3 would otherwise keep its old pointers in slots 0 and 1.
  for (int32_t i = 0; i < FNumArguments; ++i) {
    if (CopyReferences)
      SetArgument(i, Source.FArgumentTokens[size_t(i)]);
    else
      FArgumentTokens[size_t(i)] = nullptr;
  }
}

bool TWYVExprToken::Compare(const TWYVExprToken& Other, bool IncludeConstant) const {
  if (FTokenType != Other.FTokenType || FTokenOperator != Other.FTokenOperator || FTokenID != Other.FTokenID ||
      FDataType != Other.FDataType || FSubType != Other.FSubType || FLength != Other.FLength ||
      FScale != Other.FScale || FCollation != Other.FCollation || PartialLength() != Other.PartialLength())
    return false;
  if (!SameTextCaseInsensitive(DatabaseName(), Other.DatabaseName()) ||
      !SameTextCaseInsensitive(SourceName(), Other.SourceName()) ||
      !SameTextCaseInsensitive(CorrelationName(), Other.CorrelationName()) ||
      !SameTextCaseInsensitive(Name(), Other.Name()))
    return false;
  // Without IncludeConstant the constants 1 and 2 match when their type attributes are equal,
  // which compares the shape of an expression and not its values.
  if (FTokenType == ttCONST && IncludeConstant)
    return SameTextCaseInsensitive(TokenConstant(), Other.TokenConstant());
  return true;
}

void TWYVExprToken::AssignType(const TWYVExprToken& Source) {
  // The attributes are stored directly because each setter runs the type rules, which can alter
  // attributes copied a moment before.
  FDataType = Source.FDataType;
  FSubType = Source.FSubType;
  FScale = Source.FScale;
  FCollation = Source.FCollation;
  // A dynamic parameter typed by a variable-length text or bytes takes any
  // length, so it is not bound to the length of what it was typed from.
  if (FTokenType == ttDYNPARAM && (FDataType == tcCharacter || FDataType == tcBytes) && FSubType == subNone)
    FLength = 0;
  else
    FLength = Source.FLength;
}

void TWYVExprToken::AdjustCharType() {
  if (FDataType == tcCharacter && FSubType != subNone) FSubType = subNone;
}

void TWYVExprToken::AssignPos(const TWYVExprToken& Source) {
  FLine = Source.FLine;
  FCol = Source.FCol;
  FExprPos = Source.FExprPos;
}

// ---- Arguments -------------------------------------------------------------------

void TWYVExprToken::GrowArguments(int32_t Count) {
  if (Count > FArgumentTokensCapacity) {
    // The sum is done in 64 bits because rounding can leave the 32-bit range: 2147483647 rounds up
    // to 2147483648 and is refused. In the usual range 3 becomes 8 and 9 becomes 16.
    const int64_t NewCapacity = RoundUpToMultiple(Count, ArgumentCapacityStep);
    if (NewCapacity > int64_t(INT32_MAX))
      throw EWYVGeneralException(u"Invalid argument count (" + IntegerToString(Count) + u")");
    FArgumentTokensCapacity = int32_t(NewCapacity);
  }
  // Capacity and storage are tested separately, as ReserveArguments may already have enlarged the
  // storage without touching the capacity.
  if (Count > FArgumentStorage) GrowStorage(Count);
}

void TWYVExprToken::GrowStorage(int32_t Count) {
  // The node's own slots first; past them exactly the count, then
  // doubling, so adding one argument at a time stays linear in total.
  // Slots beyond the charged capacity are never read.
  const int64_t Storage = std::min<int64_t>(INT32_MAX, std::max<int64_t>(Count, 2 * int64_t(FArgumentStorage)));
  // The allocation comes before any change to the node, so a failed one leaves the old array in
  // use.
  TWYVExprToken** Grown = new TWYVExprToken*[size_t(Storage)];
  std::copy_n(FArgumentTokens, FArgumentStorage, Grown);
  // The remaining slots can be read through Argument before anything is stored in them, so they
  // must hold nil.
  std::fill(Grown + FArgumentStorage, Grown + Storage, nullptr);
  if (FArgumentTokens != FInlineArguments) delete[] FArgumentTokens;
  FArgumentTokens = Grown;
  FArgumentStorage = int32_t(Storage);
  TokenBytesMade += BlockBytes(Storage * int64_t(sizeof(TWYVExprToken*)));
}

void TWYVExprToken::CheckArgumentIndex(int32_t Index) const {
  // The bound is the capacity and not NumArguments: with 3 arguments and a capacity of 8, index 5
  // is accepted and index 8 raises.
  if (Index < 0 || Index >= FArgumentTokensCapacity)
    throw EWYVGeneralException(u"Argument index out of bounds (" + IntegerToString(Index) + u")");
}

void TWYVExprToken::SetNumArguments(int32_t Value) {
  if (Value == FNumArguments) return;
  if (Value < 0) throw EWYVGeneralException(u"Invalid argument count (" + IntegerToString(Value) + u")");
  // Growing comes first, so when it raises, the count and the slots are unchanged. For a smaller
  // Value it does nothing, and the capacity remains.
  GrowArguments(Value);
  // Slots given up are cleared so that nothing stale is read back through
  // them; their nodes are not freed.
  for (int32_t i = Value; i < FNumArguments; ++i) FArgumentTokens[size_t(i)] = nullptr;
  FNumArguments = Value;
}

std::u16string TWYVExprToken::OptionalArgumentName(int32_t Index) const {
  const TWYVExprToken* argument = OptionalArgument(Index);
  return argument != nullptr ? argument->Name() : std::u16string();
}

void TWYVExprToken::AddArgument(TWYVExprToken* Value) {
  // The count is raised first because SetArgument does not extend the array and would reject an
  // index beyond the capacity.
  SetNumArguments(FNumArguments + 1);
  SetArgument(FNumArguments - 1, Value);
}

void TWYVExprToken::InsertArgument(int32_t InsertPos, TWYVExprToken* Value) {
  // A negative position raises here, before the count changes. A position beyond the count is
  // allowed.
  if (InsertPos < 0) CheckArgumentIndex(InsertPos);
  int32_t OldCount = FNumArguments;
  // With 3 arguments, inserting at 1 gives a count of 4. With 2 arguments, inserting at 5 gives a
  // count of 6 and leaves slots 2 to 4 nil.
  SetNumArguments(std::max(OldCount + 1, InsertPos + 1));
  if (InsertPos < OldCount) {
    // The address is taken after SetNumArguments, which may have replaced the array.
    TWYVExprToken** Start = FArgumentTokens + InsertPos;
    // The ranges overlap and move upward, so the copy runs from the end; from the front it would
    // overwrite slots not yet read.
    std::move_backward(Start, FArgumentTokens + OldCount, FArgumentTokens + OldCount + 1);
  }
  SetArgument(InsertPos, Value);
}

void TWYVExprToken::DeleteArgument(int32_t DeletePos) {
  if (DeletePos < 0 || DeletePos >= FNumArguments)
    throw EWYVGeneralException(u"Argument index out of bounds (" + IntegerToString(DeletePos) + u")");
  // With 4 arguments and DeletePos 1, slots 2 and 3 move to 1 and 2. The removed node still names
  // this token as its parent.
  std::move(FArgumentTokens + DeletePos + 1, FArgumentTokens + FNumArguments,
            FArgumentTokens + DeletePos);
  // After the move the last slot repeats the pointer before it, or holds the removed one, so it is
  // cleared.
  FArgumentTokens[size_t(FNumArguments - 1)] = nullptr;
  --FNumArguments;
}

void TWYVExprToken::MoveArgument(int32_t FromPos, int32_t ToPos) {
  // Both positions are checked before anything moves, and against the count, so an unused slot
  // cannot be rotated in.
  for (int32_t Pos : {FromPos, ToPos})
    if (Pos < 0 || Pos >= FNumArguments)
      throw EWYVGeneralException(u"Argument index out of bounds (" + IntegerToString(Pos) + u")");
  TWYVExprToken** Begin = FArgumentTokens;
  // With A B C D, moving 0 to 2 gives B C A D, and moving 3 to 1 gives A D B C. Equal positions
  // change nothing. Parents stay the same, so UpperToken needs no update.
  if (FromPos < ToPos)
    std::rotate(Begin + FromPos, Begin + FromPos + 1, Begin + ToPos + 1);
  else if (FromPos > ToPos)
    std::rotate(Begin + ToPos, Begin + FromPos, Begin + FromPos + 1);
}

void TWYVExprToken::SetArgument(int32_t SetPos, TWYVExprToken* Value) {
  CheckArgumentIndex(SetPos);
  // A slot beyond the storage (within the charged capacity) gets storage.
  if (SetPos >= FArgumentStorage) GrowStorage(SetPos + 1);
  // The node that stood here is not freed and keeps its UpperToken, so a caller replacing an
  // argument must take care of the old one.
  FArgumentTokens[size_t(SetPos)] = Value;
  if (Value) Value->FUpperToken = this;
}

// ---- Operands and type attributes ---------------------------------------------------

void TWYVExprToken::SetLeftToken(TWYVExprToken* Value) {
  // The previous operand is neither freed nor detached. This lets a caller move an operand
  // elsewhere, but one that discards it must free it.
  FLeftToken = Value;
  if (Value) Value->FUpperToken = this;
}

void TWYVExprToken::SetRightToken(TWYVExprToken* Value) {
  FRightToken = Value;
  if (Value) Value->FUpperToken = this;
}

void TWYVExprToken::SetDataType(int32_t Value) {
  // Setting the present type again does not run the rules, so the length, scale and collation stay
  // as they are.
  if (Value == FDataType) return;
  // The rules also work on a size, which a token has no field for, so the result is dropped.
  int32_t Size = 0;
  // The other attributes are handed over too and may be adjusted, so set the type before the
  // subtype, length or scale that should last.
  ApplyDataType(csUnicode, Value, FDataType, FSubType, FLength, Size, FScale, FCollation);
}

void TWYVExprToken::SetSubType(int32_t Value) {
  if (Value == FSubType) return;
  int32_t Size = 0;
  ApplySubType(csUnicode, FDataType, Value, FSubType, FLength, Size, FScale, FCollation);
}

void TWYVExprToken::SetLength(int32_t Value) {
  if (Value == FLength) return;
  int32_t Size = 0;
  ApplyLength(csUnicode, FDataType, FSubType, Value, false, FLength, Size);
}

void TWYVExprToken::SetScale(int32_t Value) {
  if (Value == FScale) return;
  ApplyScale(FDataType, FSubType, Value, FScale);
}

bool TWYVExprToken::IgnoreCase() const noexcept { return IsBitSet(FCollation, clCaseInsensitive); }
bool TWYVExprToken::IgnoreAccent() const noexcept { return IsBitSet(FCollation, clAccentInsensitive); }
bool TWYVExprToken::IgnoreKana() const noexcept { return IsBitSet(FCollation, clKanaInsensitive); }
bool TWYVExprToken::IgnoreWidth() const noexcept { return IsBitSet(FCollation, clWidthInsensitive); }

namespace {
void SetCollationBit(int32_t& Collation, int32_t Bit, bool Value) {
  if (Value)
    IncludeBit(Collation, Bit);
  else
    ExcludeBit(Collation, Bit);
}
}  // namespace

// The four flags share one integer with the rest of the collation. SetCollation replaces that
// integer whole, so a flag set before it is lost unless the new value carries it.
void TWYVExprToken::SetIgnoreCase(bool Value) noexcept { SetCollationBit(FCollation, clCaseInsensitive, Value); }
void TWYVExprToken::SetIgnoreAccent(bool Value) noexcept { SetCollationBit(FCollation, clAccentInsensitive, Value); }
void TWYVExprToken::SetIgnoreKana(bool Value) noexcept { SetCollationBit(FCollation, clKanaInsensitive, Value); }
void TWYVExprToken::SetIgnoreWidth(bool Value) noexcept { SetCollationBit(FCollation, clWidthInsensitive, Value); }

bool TWYVExprToken::NullConstant() const noexcept {
  // The type test keeps a constant typed as text from matching when its characters happen to be
  // NULL. A NULL that receives another type through AssignType no longer counts either.
  return FTokenType == ttCONST && FDataType == tcNone && SameTextCaseInsensitive(TokenConstant(), u"NULL");
}

void TWYVExprToken::SetValue(std::unique_ptr<TWYVValue> Value) {
  // Clearing a token without a cold block has nothing to do and must not make the block.
  if (!Value && !FCold) return;
  // The cached Null and Stream pointers lead into the old value, which the next statement
  // destroys, so they are cleared first.
  ForgetValueAccess();
  Cold().Value = std::move(Value);
}

}  // namespace wyv

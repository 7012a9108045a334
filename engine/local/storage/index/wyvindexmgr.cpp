// TWYVIndexManager: header records, pages and the free list, the index
// life cycle, cost and space, and the text dump.
#include "engine/local/storage/index/wyvindexmgr.h"

#include <algorithm>

#include "engine/foundation/wyverror.h"
#include "engine/foundation/wyverrorcodes.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/files/wyvguards.h"
#include "engine/foundation/managers/wyvprogress.h"
#include "engine/foundation/streams/wyvsparsebitmap.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/storage/index/wyvindexkey.h"

namespace wyv {

// Manages one file that holds the trees of several indexes: a header record per index, the pages
// behind a buffer cache, and one free list that the trees share. The active index number picks the
// tree whose root, counts and key layout the page methods work with, so it has to be set before
// any page is fetched. A page got from GetPage stays in use until PutPage returns it. Changes to a
// tree raise its stamp, by which what was remembered about it earlier can be told as outdated. The
// walks that free, measure or dump a tree recurse from the root and share one check against cycles
// and excessive depth.
TWYVIndexManager::TWYVIndexManager(TWYVTableFileOwner* Owner, TWYVIndexFileTable* Indexes)
    : TWYVTableFileManager(Owner), FIndexes(Indexes) {
  FIndexHeaders.resize(size_t(std::max(0, FIndexes->IndexCount())));
}

TWYVIndexManager::~TWYVIndexManager() {
  // The base closes the file and frees the buffers, whose pages still
  // refer to this manager as their owner: free them while it exists.
  try {
    // An exception leaving a destructor would end the program, so a failure to close is swallowed
    // here.
    Close();
  } catch (...) {
  }
}

// ---- Kind of file --------------------------------------------------------------------

std::u16string TWYVIndexManager::GetDefaultFileExtension() { return TableManager().FileExtension(tfkIndex); }

int32_t TWYVIndexManager::GetAvailableHeaderSize() {
  return Table().SystemObject() ? IndexFileSystemHeaderArea : IndexFileHeaderArea;
}

// Takes the larger of the table's index count and the records held, because the two differ while
// an index is being added or dropped. With 3 indexes in the table and 4 records here, the size is
// that for 4.
int32_t TWYVIndexManager::GetActualHeaderSize() {
  const int32_t count = std::max(FIndexes->IndexCount(), int32_t(FIndexHeaders.size()));
  return IndexFileActualHeaderSize(count);
}

void TWYVIndexManager::InitializeHeader() {
  NoteAllTreesChange();
  TWYVTableFileManager::InitializeHeader();
  FIndexHeaders.assign(size_t(std::max(0, FIndexes->IndexCount())), TWYVIndexHeader{});
}

void TWYVIndexManager::LoadHeader() {
  // Read again from the file or put back after a failed change: a tree
  // may now be another than the one a navigator remembers.
  NoteAllTreesChange();
  TWYVTableFileManager::LoadHeader();
  TWYVMemoryStream& s = FHeaderStream;
  const int32_t count = std::max(0, FIndexes->IndexCount());
  FIndexHeaders.assign(size_t(count), TWYVIndexHeader{});
  s.Position(IndexFileCommonHeaderSize);
  for (TWYVIndexHeader& h : FIndexHeaders) {
    // A stream too short for a whole record ends the reading. The indexes left over keep their
    // zeroed record, and root number 0 means an index without a tree.
    if (s.Position() + IndexHeaderRecordSize > s.Size()) break;
    // The fields have no tags, so this order must stay the same as the one in SaveHeader.
    h.RootNumber = s.ReadInteger();
    h.InternalPages = s.ReadInteger();
    h.InternalKeys = s.ReadInteger();
    h.ExternalPages = s.ReadInteger();
    h.ExternalKeys = s.ReadInteger();
  }
}

void TWYVIndexManager::SaveHeader(bool IncrementUpdateCounter) {
  TWYVTableFileManager::SaveHeader(IncrementUpdateCounter);
  TWYVMemoryStream& s = FHeaderStream;
  // Skips the common part, so that the records do not overwrite the fields every table file has
  // there.
  s.Position(IndexFileCommonHeaderSize);
  for (const TWYVIndexHeader& h : FIndexHeaders) {
    if (s.Position() + IndexHeaderRecordSize > s.Size()) break;
    s.WriteInteger(h.RootNumber);
    s.WriteInteger(h.InternalPages);
    s.WriteInteger(h.InternalKeys);
    s.WriteInteger(h.ExternalPages);
    s.WriteInteger(h.ExternalKeys);
  }
}

// Copies the records in memory, so that PutBackChangeHeader can restore them without reading the
// file.
void TWYVIndexManager::KeepChangeHeader() {
  KeepCommonHeaderFields();
  FImageIndexHeaders.assign(FIndexHeaders.begin(), FIndexHeaders.end());
}

void TWYVIndexManager::PutBackChangeHeader() {
  // The pages may differ now, as after LoadHeader.
  NoteAllTreesChange();
  PutBackCommonHeaderFields();
  FIndexHeaders.assign(FImageIndexHeaders.begin(), FImageIndexHeaders.end());
  // One record per index, as LoadHeader makes them.
  FIndexHeaders.resize(size_t(std::max(0, FIndexes->IndexCount())));
}

// PageOfBuffer and PutPage cast a cached buffer to TWYVIndexPageBuffer without a check, so the
// cache must get no other kind from here.
std::unique_ptr<TWYVTableFileBuffer> TWYVIndexManager::CreateBuffer() {
  return MakeBuffer<TWYVIndexPageBuffer>(this, *this);
}

int32_t TWYVIndexManager::GetMaxBufferCount() {
  // The inner max keeps a page size of 0 from dividing. At least 8 buffers are allowed however
  // small the limit: 1,048,576 bytes give 256 pages of 4,096 bytes, but pages of 262,144 bytes
  // would give 4, which is raised to 8.
  return std::max(Table().MaxIndexBufferSize() / std::max(1, GetBufferSize()), 8);
}

int32_t TWYVIndexManager::GetBufferSize() { return Table().IndexPageSize(); }

// A cached buffer may hold a page of any index in the file, so the capacity is the largest that
// any index requires, and never less than the page size.
int32_t TWYVIndexManager::GetBufferStreamSize() {
  const int32_t size = GetBufferSize();
  int32_t capacity = size;
  const int32_t count = FIndexes->IndexCount();
  for (int32_t i = 0; i < count; ++i)
    capacity = std::max(capacity, TWYVIndexPage::RequiredCapacity(size, FIndexes->IndexDef(i)));
  return capacity;
}

void TWYVIndexManager::RaiseCorruptError(std::u16string_view Msg) { TWYVTableFileManager::RaiseCorruptError(Msg); }

// ---- Page owner ----------------------------------------------------------------------------

const TWYVIndexKeyDef& TWYVIndexManager::GetActiveIndex() {
  // Checked against the table's index list, while Active checks against the header records; the
  // two can differ in length for a time.
  if (FIndexNumber < 0 || FIndexNumber >= FIndexes->IndexCount())
    throw EWYVGeneralException(u"The active index number is outside the table's indexes");
  return FIndexes->IndexDef(FIndexNumber);
}

void TWYVIndexManager::NoteTreeChange() {
  if (FIndexNumber < 0) return;
  if (size_t(FIndexNumber) >= FTreeStamps.size()) FTreeStamps.resize(size_t(FIndexNumber) + 1, 0);
  // The serial is shared by all trees, so a new stamp differs from those given to any tree before,
  // not just to this one.
  FTreeStamps[size_t(FIndexNumber)] = ++FStampSerial;
}

void TWYVIndexManager::RememberPage(std::vector<TInsertedPage>& Pages, int32_t PageNumber) {
  if (FIndexNumber < 0) return;
  if (size_t(FIndexNumber) >= Pages.size()) Pages.resize(size_t(FIndexNumber) + 1);
  // Stored with the tree's stamp of this moment: after a later NoteTreeChange the stamps differ,
  // and the remembered page can be recognised as out of date.
  Pages[size_t(FIndexNumber)] = {PageNumber, TreeStamp(FIndexNumber)};
}

// The key counts are the header's 32-bit fields: a damaged header may hold
// any value, so they step as the stored form does, wrapping.
void TWYVIndexManager::IncExternalKeys() { StepField(&TWYVIndexHeader::ExternalKeys, 1u); }
// Adding ~0u is subtracting 1 modulo 2^32: 5 becomes 4, and 0 becomes -1 once stored as signed.
void TWYVIndexManager::DecExternalKeys() { StepField(&TWYVIndexHeader::ExternalKeys, ~0u); }
void TWYVIndexManager::IncInternalKeys() { StepField(&TWYVIndexHeader::InternalKeys, 1u); }
void TWYVIndexManager::DecInternalKeys() { StepField(&TWYVIndexHeader::InternalKeys, ~0u); }

// ---- Active index ----------------------------------------------------------------------------

void TWYVIndexManager::SetIndexNumber(int32_t Value) {
  // Any number is accepted here, even a negative one; the error comes later, when Active or
  // GetActiveIndex needs the index.
  FIndexNumber = Value;
  // The table's index list may have grown since the header was read.
  if (Value < 0 || size_t(Value) < FIndexHeaders.size()) return;
  const int32_t count = FIndexes->IndexCount();
  if (Value < count) FIndexHeaders.resize(size_t(count));
}

// The one range check for the header records. SetField, StepField and ClearIndexHeader write
// through this const reference, so they fail in the same way on a bad index number.
const TWYVIndexHeader& TWYVIndexManager::Active() const {
  if (FIndexNumber < 0 || size_t(FIndexNumber) >= FIndexHeaders.size())
    throw EWYVGeneralException(u"The active index number is outside the table's indexes");
  return FIndexHeaders[size_t(FIndexNumber)];
}

void TWYVIndexManager::SetField(int32_t TWYVIndexHeader::*Field, int32_t Value) {
  TWYVIndexHeader& h = const_cast<TWYVIndexHeader&>(Active());
  // An unchanged value does not mark the header as modified.
  if (h.*Field == Value) return;
  h.*Field = Value;
  FModified = true;
}

void TWYVIndexManager::StepField(int32_t TWYVIndexHeader::*Field, uint32_t Step) {
  TWYVIndexHeader& h = const_cast<TWYVIndexHeader&>(Active());
  // The sum is done unsigned because signed overflow is undefined in C++.
  h.*Field = int32_t(uint32_t(h.*Field) + Step);
  FModified = true;
}

int32_t TWYVIndexManager::AverageInternalKeys() const {
  const TWYVIndexHeader& h = Active();
  // Counts come from the file: a damaged header's negative ones average 0
  // (and never divide the smallest integer by -1).
  return h.InternalPages <= 0 || h.InternalKeys < 0 ? 0 : h.InternalKeys / h.InternalPages;
}

int32_t TWYVIndexManager::AverageExternalKeys() const {
  const TWYVIndexHeader& h = Active();
  // Rounds down: 1,000 keys on 8 pages average 125, and fewer keys than pages average 0, a case
  // GetCostForCount handles before it divides.
  return h.ExternalPages <= 0 || h.ExternalKeys < 0 ? 0 : h.ExternalKeys / h.ExternalPages;
}

// ---- Pages -------------------------------------------------------------------------------------

std::unique_ptr<TWYVIndexPageBuffer> TWYVIndexManager::CreateNewPage() {
  // This page does not come from the cache: the caller owns it, and it is not to be handed to
  // PutPage.
  auto page = std::make_unique<TWYVIndexPageBuffer>(this, *this);
  page->Initialize();
  return page;
}

TWYVIndexPage* TWYVIndexManager::GetPage(int32_t PageNumber) {
  bool changes = false;
  // Without change detection: the table manager's locks make the cache
  // current (a change found while reading is not the caller's concern).
  TWYVTableFileBuffer* b = nullptr;
  try {
    b = GetBuffer(PageNumber, false, 0, 0, changes);
    // A null result together with a reported change is tried once more; null after that counts as
    // corruption.
    if (b == nullptr && changes) b = GetBuffer(PageNumber, false, 0, 0, changes);
  } catch (...) {
    ReleaseUnparsedBuffer(PageNumber);
    throw;
  }
  if (b == nullptr) RaiseCorruptError(FormatPlaceholders(SCannotFindBufferRetrieval, {BufferName()}));
  return &PageOfBuffer(*b, PageNumber);
}

TWYVIndexPage* TWYVIndexManager::GetPage(int32_t PageNumber, bool& FoundChanges) {
  // This overload passes a found change on to the caller and may return null instead of raising,
  // so the caller must check the result.
  FoundChanges = false;
  TWYVTableFileBuffer* b = nullptr;
  try {
    b = GetBuffer(PageNumber, false, 0, 0, FoundChanges);
  } catch (...) {
    ReleaseUnparsedBuffer(PageNumber);
    throw;
  }
  if (b == nullptr) return nullptr;
  return &PageOfBuffer(*b, PageNumber);
}

void TWYVIndexManager::ReleaseUnparsedBuffer(int32_t PageNumber) {
  TWYVTableFileBuffer* c = FindCachedBuffer(PageNumber);
  // Only a buffer whose load did not finish loses a use here. A loaded one keeps its count, since
  // those uses may belong to other holders.
  if (c != nullptr && !c->LoadFlag() && c->UseCount() > 0) c->DecUseCount();
}

TWYVIndexPage& TWYVIndexManager::PageOfBuffer(TWYVTableFileBuffer& Buffer, int32_t PageNumber) {
  TWYVIndexPage& page = static_cast<TWYVIndexPageBuffer&>(Buffer).Page();
  page.SetNumber(PageNumber);
  // The cached page may have been parsed for another index, whose key layout differs. Definitions
  // are compared by address. A modified page is saved under its old layout first, because loading
  // it again under the active one would lose the changes.
  if (&page.OwnerIndex() != &GetActiveIndex()) {
    try {
      if (page.Modified()) page.Save();
      page.Load();
    } catch (...) {
      // The caller gets no page that it could give to PutPage, so the use taken by GetBuffer is
      // returned here.
      Buffer.DecUseCount();
      throw;
    }
  }
  return page;
}

void TWYVIndexManager::PutPage(TWYVIndexPage* Page) {
  if (Page == nullptr) return;
  TWYVTableFileBuffer* b = FindCachedBuffer(Page->Number());
  if (b == nullptr) return;
  auto* pb = static_cast<TWYVIndexPageBuffer*>(b);
  // The cache may by now hold another page object under this number, whose use count is not this
  // caller's to lower.
  if (&pb->Page() != Page) return;
  // Must come before PutBuffer: once the page is no longer in use, the cache may give its buffer
  // to another page.
  pb->SyncToBuffer();
  PutBuffer(b);
}

TWYVIndexPage* TWYVIndexManager::GetNextFreePage(uint8_t NewPageType) {
  NoteTreeChange();
  // TWYVIndexLeafMap forgets what it learned when it is asked with a different placement stamp, so
  // a newly placed page empties the map at its next use.
  FPlacementStamp = ++FStampSerial;
  const int32_t number = NextFreeNumber();
  TWYVIndexPage* page = GetPage(number);
  TWYVTableFileBuffer* b = FindCachedBuffer(number);
  // One use is the one just taken. More means that somebody works with a page the free list calls
  // free, so the list is damaged.
  if (b != nullptr && b->UseCount() > 1) {
    PutPage(page);
    RaiseCorruptError(FormatPlaceholders(SInvalidFreeListPointer, {BufferName(), LargeIntToString(number)}));
  }
  // The link to the next free page must be read before Initialize wipes it. A stored number of 0
  // means the list is empty and there is no link to follow.
  if (StoredNextFreeNumber() != 0) SetNextFreeNumber(page->NextNumber());
  page->Initialize();
  page->SetNumber(number);
  page->SetPageType(NewPageType);
  page->SetModified(true);
  // A page that is neither external nor of type ptInternal is counted in neither field.
  if (IsExternalPageType(NewPageType)) {
    SetExternalPages(int32_t(uint32_t(ExternalPages()) + 1u));
  } else if (NewPageType == ptInternal) {
    IncInternalPages();
  }
  return page;
}

void TWYVIndexManager::SetNextFreePage(TWYVIndexPage& FreePage) {
  NoteTreeChange();
  // The counts are adjusted while the page still has its contents, and for the active index, which
  // must be the one the page belongs to.
  if (FreePage.IsExternal()) {
    SetExternalPages(int32_t(uint32_t(ExternalPages()) - 1u));
  } else if (FreePage.PageType() == ptInternal) {
    DecInternalPages();
  }
  // Another index may take the page, with keys of another layout: it is
  // left without keys, so that any index reads it back.
  const int32_t number = FreePage.Number();
  const int32_t type = FreePage.PageType();
  FreePage.Initialize();
  FreePage.SetNumber(number);
  FreePage.SetPageType(type);
  // The page goes to the head of the list. If the head was 7 and page 12 is freed, 12 links to 7
  // and becomes the head; GetNextFreePage then takes 12 first and makes 7 the head again. The page
  // is still in use afterwards, and the caller releases it.
  FreePage.SetNextNumber(StoredNextFreeNumber());
  FreePage.SetModified(true);
  SetNextFreeNumber(number);
}

// ---- Indexes ---------------------------------------------------------------------------------------

void TWYVIndexManager::AddIndexHeader() {
  // The table's list may not contain the new index yet, so the active number also counts towards
  // the size.
  FIndexHeaders.resize(size_t(std::max({FIndexes->IndexCount(), FIndexNumber + 1, 0})));
  FIndexHeaders[size_t(FIndexNumber)] = TWYVIndexHeader{};
  FModified = true;
}

// The root number is the only way into the tree, so its pages have to be on the free list before
// this is called.
void TWYVIndexManager::ClearIndexHeader() {
  const_cast<TWYVIndexHeader&>(Active()) = TWYVIndexHeader{};
  FModified = true;
}

void TWYVIndexManager::DeleteIndexHeader() {
  // Called for its range check alone: erasing at a position outside the vector is undefined.
  Active();
  FIndexHeaders.erase(FIndexHeaders.begin() + FIndexNumber);
  FModified = true;
}

bool TWYVIndexManager::CreateIndex(int32_t IndexNumberToCreate) {
  NoteAllTreesChange();
  if (IndexNumberToCreate < 0) throw EWYVGeneralException(u"The index number to create is negative");
  FIndexNumber = IndexNumberToCreate;
  AddIndexHeader();
  // The new record is already included, since GetActualHeaderSize counts the records held as well
  // as the table's indexes.
  if (GetActualHeaderSize() > GetAvailableHeaderSize())
    throw EWYVGeneralException(u"The index file header has no room for another index");
  WriteHeader(false);
  // A wider index needs larger page buffers: the cache starts afresh.
  ReleaseBuffers(false);
  return true;
}

bool TWYVIndexManager::AlterIndex(int32_t IndexNumberToAlter) {
  NoteAllTreesChange();
  SetIndexNumber(IndexNumberToAlter);
  if (RootNumber() > 0) {
    int32_t done = 0;
    TWYVSparseBitmap visited;
    ReleasePages(RootNumber(), ExternalKeys(), done, visited, 0);
    ClearIndexHeader();
  }
  FModified = true;
  WriteHeader(false);
  // The altered index may need another buffer capacity than the cached pages were made with.
  ReleaseBuffers(false);
  return true;
}

bool TWYVIndexManager::DropIndex(int32_t IndexNumberToDrop) {
  // The later indexes move down one number: every stamp is raised.
  NoteAllTreesChange();
  SetIndexNumber(IndexNumberToDrop);
  bool result = true;
  if (RootNumber() >= 1) {
    int32_t done = 0;
    TWYVSparseBitmap visited;
    result = ReleasePages(RootNumber(), ExternalKeys(), done, visited, 0);
    SetRootNumber(0);
  }
  if (result) {
    DeleteIndexHeader();
    WriteHeader(false);
    // The dropped number now stands for the following index or for none, so the first index
    // becomes the active one.
    FIndexNumber = 0;
  } else {
    // A release that was stopped has already put some pages on the free list, so the half-done
    // drop is not written.
    DiscardChanges();
  }
  return result;
}

// The root has depth 0, and the limit bounds the recursion. One bitmap serves the whole walk, so
// it catches a page with two parents as well as a true cycle.
void TWYVIndexManager::Visit(TWYVSparseBitmap& Visited, int32_t PageNumber, int32_t Depth) {
  if (Depth >= MaxIndexTreeDepth) RaiseCorruptError(FormatPlaceholders(SIndexTooDeep, {LargeIntToString(MaxIndexTreeDepth)}));
  if (Visited.BitSet(PageNumber))
    RaiseCorruptError(FormatPlaceholders(SIndexPageCycle, {BufferName(), LargeIntToString(PageNumber)}));
  Visited.SetBit(PageNumber);
}

// Frees the children before their parent, because SetNextFreePage removes the keys that lead to
// them. Each page stays in use while its subtree is freed. TotalKeys serves only for the progress
// percentage. The result is false when the progress check asks to stop; the pages above that point
// are then not freed.
bool TWYVIndexManager::ReleasePages(int32_t PageNumber, int32_t TotalKeys, int32_t& KeysDone,
                                    TWYVSparseBitmap& Visited, int32_t Depth) {
  // A child number outside the file has nothing to free and counts as done, so a bad pointer does
  // not keep the rest of the tree from being released.
  if (PageNumber <= 0 || PageNumber > LastNumber()) return true;
  Visit(Visited, PageNumber, Depth);
  TWYVIndexPage* page = GetPage(PageNumber);
  bool result = true;
  RunThenRelease(
      [&] {
        TWYVTableFileBuffer* b = FindCachedBuffer(PageNumber);
        // Navigators release their pages before they return: a page still
        // in use here means the tree is shared or the file is damaged.
        if (b != nullptr && b->UseCount() != 1)
          RaiseCorruptError(FormatPlaceholders(SIndexPageInUse, {BufferName(), LargeIntToString(PageNumber)}));
        if (page->IsExternal()) {
          KeysDone += page->RowCount();
          SetNextFreePage(*page);
          return;
        }
        if (page->KeyCount() > 0) {
          TWYVIndexKey key(page->OwnerIndex(), page);
          key.First();
          do {
            if (ReleasePages(key.Number(), TotalKeys, KeysDone, Visited, Depth + 1)) {
              result = TableManager().CheckProgressInterval(RoundedPercent(KeysDone, TotalKeys));
            } else {
              result = false;
            }
          } while (result && key.Next());
        }
        if (result) SetNextFreePage(*page);
      },
      [&] { PutPage(page); });
  return result;
}

// The cost is in bytes: the leaf pages that Count keys fill on average, rounded up, times the page
// size. With 100 keys a page and pages of 4,096 bytes, 250 keys need 3 pages, or 12,288. With no
// average known, or a Count within one page, it is a single page.
int64_t TWYVIndexManager::GetCostForCount(int32_t Count) {
  const int64_t a = AverageExternalKeys();
  const int64_t b = GetBufferSize();
  if (a == 0) return b;
  if (a < Count) return b * (Count / a) + (Count % a != 0 ? b : 0);
  return b;
}

// Calls Visitor on a page before its children. The visitor is passed by reference, so one object
// gathers its result over the whole tree. All pages on the path from the root stay in use
// meanwhile.
template <typename F>
void TWYVIndexManager::WalkTree(int32_t PageNumber, TWYVSparseBitmap& Visited, int32_t Depth, F& Visitor) {
  Visit(Visited, PageNumber, Depth);
  TWYVIndexPage* page = GetPage(PageNumber);
  RunThenRelease(
      [&] {
        Visitor(*page);
        if (page->IsExternal() || page->KeyCount() == 0) return;
        TWYVIndexKey key(page->OwnerIndex(), page);
        key.First();
        do {
          WalkTree(key.Number(), Visited, Depth + 1, Visitor);
        } while (key.Next());
      },
      [&] { PutPage(page); });
}

int32_t TWYVIndexManager::CalculateSpace(int32_t IndexNumberToUse) {
  // The index stays active after the call, here and in the other calculations.
  SetIndexNumber(IndexNumberToUse);
  if (RootNumber() <= 0) return 0;
  int64_t sum = 0;
  auto visitor = [&](TWYVIndexPage& P) { sum += P.TotalPageSize(); };
  TWYVSparseBitmap visited;
  WalkTree(RootNumber(), visited, 0, visitor);
  // Summed in 64 bits and capped: 600,000 pages of 4,096 bytes make 2,457,600,000, which is
  // returned as 2,147,483,647.
  return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

int32_t TWYVIndexManager::CalculateSlackSpace(int32_t IndexNumberToUse) {
  SetIndexNumber(IndexNumberToUse);
  if (RootNumber() <= 0) return 0;
  int64_t sum = 0;
  // A page of 4,096 bytes with 3,000 taken adds 1,096.
  auto visitor = [&](TWYVIndexPage& P) { sum += P.BufferSize() - P.TotalPageSize(); };
  TWYVSparseBitmap visited;
  WalkTree(RootNumber(), visited, 0, visitor);
  return int32_t(std::min<int64_t>(sum, INT32_MAX));
}

int32_t TWYVIndexManager::CalculateInternalPages(int32_t IndexNumberToUse) {
  SetIndexNumber(IndexNumberToUse);
  if (RootNumber() <= 0) return 0;
  int32_t count = 0;
  // Only type ptInternal counts, so a tree that is a single root and leaf page gives 0.
  auto visitor = [&](TWYVIndexPage& P) { count += P.PageType() == ptInternal ? 1 : 0; };
  TWYVSparseBitmap visited;
  WalkTree(RootNumber(), visited, 0, visitor);
  return count;
}

// ---- Dump ---------------------------------------------------------------------------------------------

namespace {

constexpr char16_t kCrLf[] = u"\r\n";
const std::u16string kRule(30, u'=');

std::u16string ValuesText(TWYVIndexKey& Key) {
  std::u16string out;
  for (int32_t i = 0; i < Key.Count(); ++i) {
    if (i > 0) out += u'|';
    TWYVValue* v = Key.Items(i);
    // A text value that reads NULL looks the same in the dump as a real NULL, and a bar inside a
    // value is not escaped.
    out += v->Null() ? std::u16string(u"NULL") : v->AsString();
  }
  return out;
}

}  // namespace

std::u16string TWYVIndexManager::KeyValuesText(TWYVIndexKey& Key) { return ValuesText(Key); }

void TWYVIndexManager::DumpIndex(int32_t IndexNumberToDump, bool RowIDs, std::u16string& Text) {
  SetIndexNumber(IndexNumberToDump);
  Text.clear();
  if (RootNumber() <= 0) return;
  TWYVSparseBitmap visited;
  DumpPage(RootNumber(), RowIDs, Text, visited, 0);
}

void TWYVIndexManager::DumpPage(int32_t PageNumber, bool RowIDs, std::u16string& Text, TWYVSparseBitmap& Visited,
                                int32_t Depth) {
  Visit(Visited, PageNumber, Depth);
  TWYVIndexPage* page = GetPage(PageNumber);
  // The children are gathered first and dumped after the page is released, so the dump holds one
  // page at a time, unlike WalkTree.
  std::vector<int32_t> children;
  RunThenRelease(
      [&] {
        static const char16_t* const captions[] = {u"Root Page # ", u"Internal Page # ", u"External Page # ",
                                                   u"Root/External Page # "};
        Text += kCrLf;
        Text += kCrLf;
        // The mask keeps the index within the four captions whatever type the page holds: a type
        // of 7 would show as the fourth.
        Text += captions[page->PageType() & 3];
        Text += LargeIntToString(PageNumber);
        Text += kCrLf + kRule;
        Text += kCrLf + std::u16string(u"Prior Page #: ") + LargeIntToString(page->PriorNumber());
        Text += kCrLf + std::u16string(u"Next Page #: ") + LargeIntToString(page->NextNumber());
        Text += kCrLf + std::u16string(u"Key Count: ") + LargeIntToString(page->KeyCount());
        Text += kCrLf + std::u16string(u"Row Count: ") + LargeIntToString(page->RowCount());
        Text += kCrLf + std::u16string(u"Total Page Size: ") + LargeIntToString(page->TotalPageSize());
        Text += kCrLf + kRule + kCrLf;
        const bool unique = page->OwnerIndex().UniqueKeys();
        TWYVIndexKey key(page->OwnerIndex(), page);
        for (int32_t k = 0; k < page->KeyCount(); ++k) {
          key.MoveTo(k);
          Text += kCrLf;
          Text += ValuesText(key);
          Text += kCrLf;
          // In a unique index a key has one entry, so its number says it all; otherwise a key may
          // have several rows, each with its own row ID and number.
          if (unique) {
            Text += kCrLf + std::u16string(u"Row/Page Pointer: ") + LargeIntToString(key.Number());
          } else {
            Text += kCrLf + std::u16string(u"Row Count: ") + LargeIntToString(key.RowCount());
            Text += kCrLf + std::u16string(u"First Row ID: ") + LargeIntToString(key.GetRowID());
            Text += kCrLf + std::u16string(u"First Row/Page Pointer: ") + LargeIntToString(key.Number());
            if (RowIDs) {
              for (int32_t r = 0; r < key.RowCount(); ++r) {
                key.MoveToRow(r);
                Text += r == 0 ? kCrLf : u"|";
                Text += LargeIntToString(key.GetRowID()) + u"-" + LargeIntToString(key.Number());
              }
            }
          }
          Text += kCrLf;
        }
        if (!page->IsExternal() && page->KeyCount() > 0) {
          // The loop above left the key on the last entry, so the walk over the children starts
          // again from the first.
          key.First();
          do {
            children.push_back(key.Number());
          } while (key.Next());
        }
      },
      [&] { PutPage(page); });
  for (int32_t child : children) DumpPage(child, RowIDs, Text, Visited, Depth + 1);
}

}  // namespace wyv

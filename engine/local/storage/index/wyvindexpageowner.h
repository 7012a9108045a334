// TWYVIndexPageOwner: what an index page needs of the index file manager
// that owns it: the page size, the active index, the key statistics of the
// file header and the file's corrupt error. The index file manager
// implements it; tests use a small fake.
#pragma once

#include <cstdint>
#include <string_view>

namespace wyv {

class TWYVIndexKeyDef;

class TWYVIndexPageOwner {
 public:
  virtual ~TWYVIndexPageOwner() = default;
  // The index that pages created or initialised now belong to.
  virtual const TWYVIndexKeyDef& GetActiveIndex() = 0;
  // The index page size: the bytes of a page in the file.
  virtual int32_t GetBufferSize() = 0;
  // Row entries on external pages (types 2, 3) and on internal pages of
  // type 1 of the active index, as the file header counts them.
  virtual void IncExternalKeys() = 0;
  virtual void DecExternalKeys() = 0;
  virtual void IncInternalKeys() = 0;
  virtual void DecInternalKeys() = 0;
  // Raises error 601 "The <table type> <table> is corrupt (<Msg>)".
  [[noreturn]] virtual void RaiseCorruptError(std::u16string_view Msg) = 0;
};

}  // namespace wyv

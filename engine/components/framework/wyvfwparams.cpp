/*
 * Builds, searches and copies the parameter list. Each parameter is allocated separately and owned
 * by the list, so references stay valid while it grows, until Clear() or Assign().
 */
#include "engine/components/framework/wyvfwparams.h"

#include "engine/components/framework/wyvfwerrors.h"
#include "engine/foundation/text/wyvstring.h"

namespace wyv {

TParam& TParams::CreateParam(TFieldType DataType, std::u16string_view Name, TParamType ParamType) {
  FItems.push_back(std::make_unique<TParam>(Name, DataType, ParamType));
  return *FItems.back();
}

TParam* TParams::FindParam(std::u16string_view Name) const {
  for (const auto& item : FItems) {
    if (SameTextCaseInsensitive(item->Name(), Name)) return item.get();
  }
  return nullptr;
}

TParam& TParams::ParamByName(std::u16string_view Name) const {
  TParam* found = FindParam(Name);
  if (found == nullptr) DatabaseErrorFmt(u"Parameter '%s' not found", {Name});
  return *found;
}

void TParams::Assign(const TParams& Source) {
  // Clearing first would otherwise destroy the source's own items.
  if (&Source == this) return;
  FItems.clear();
  for (const auto& item : Source.FItems) {
    TParam& copy = CreateParam(item->DataType(), item->Name(), item->ParamType());
    copy.SetSize(item->Size());
    copy.SetValue(item->Value());
    // Must follow SetValue, which marks the copy bound; an unbound source parameter would
    // otherwise arrive bound.
    copy.SetBound(item->Bound());
  }
}

}  // namespace wyv

// TWYVRememberedCast: a dynamic_cast that remembers its last answer. Hot
// paths that ask the same object for the same class on every run (the
// target of a prepared statement, the database of its context) pay for
// the type search once; an object of another address or another dynamic
// type is searched again, so the answer is always the cast's.
#pragma once

#include <typeinfo>

namespace wyv {

template <typename To, typename From>
class TWYVRememberedCast {
 public:
  To* operator()(From* Object) {
    if (Object == nullptr) return nullptr;
    const std::type_info* type = &typeid(*Object);
    if (Object != FObject || type != FType) {
      FResult = dynamic_cast<To*>(Object);
      FObject = Object;
      FType = type;
    }
    return FResult;
  }

 private:
  From* FObject = nullptr;
  const std::type_info* FType = nullptr;
  To* FResult = nullptr;
};

// A dynamic_cast that first compares Object's class with To itself: an
// object of exactly that class (what hot paths mostly meet) costs a type
// compare instead of a search of the hierarchy; any other goes to the cast.
template <typename To, typename From>
To* WYVExactOrDynamicCast(From* Object) {
  if (Object == nullptr) return nullptr;
  if (typeid(*Object) == typeid(To)) return static_cast<To*>(Object);
  return dynamic_cast<To*>(Object);
}

}  // namespace wyv

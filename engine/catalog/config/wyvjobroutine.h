// The SQL routine of a scheduled job: "JOB <name> BEGIN ... END", a
// catalog-bound routine parsed as a job body (no parameters, USE allowed,
// dynamic statements converted for jobs last changed before 2.04). Its
// stored form is the text as a string; a change of the text marks the job
// modified and not compiled. The job binds it to the catalog of the
// configuration database before compiling (TWYVJob::Compile); compile
// messages name it "<job> job".
#pragma once

#include <memory>
#include <string>

#include "engine/catalog/sql/wyvcatalogexpr.h"

namespace wyv {

class TWYVCatalog;
class TWYVConfigObject;

class TWYVJobRoutine : public TWYVConfigRoutine {
 public:
  // ParentObject: the job that owns the routine (not owned; may be null).
  explicit TWYVJobRoutine(TWYVConfigObject* ParentObject) : TWYVConfigRoutine(ParentObject) {}
  ~TWYVJobRoutine() override;

  // Binds the routine to Catalog as its current and original catalog; a
  // routine compiled against another catalog is decompiled first, so no
  // tree keeps tokens bound to the old one.
  void BindCatalog(TWYVCatalog* Value);
  // The job's name, a blank, "job" ("job" without a parent).
  std::u16string GetTypeName() const override;
  // The text without trailing blanks and line breaks, from its first word
  // BEGIN (any case; comments and quoted text are not words) to the end;
  // the whole text when it has no such word.
  std::u16string GetBodyText() const;
  std::unique_ptr<TWYVCompiledExpr> Create() const override;
};

}  // namespace wyv

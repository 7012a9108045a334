// TWYVLocalExprEvaluator: the builders of configuration objects (database
// entries, users, roles, jobs, stores, modules, text filters, word
// generators, migrators). Each reads its statement's places in a fixed
// order and sets the object through its own setters, which validate and
// mark it modified; an absent clause keeps the property unless a default
// is named below.
//
// Places (the name token is argument 0):
//   database   1 PATH, 2 catalog encryption, 3 DESCRIPTION, 4 ATTRIBUTES,
//              5 ALTER's IN MEMORY marker
//   user       1 PASSWORD, 2 DESCRIPTION, 3 ATTRIBUTES
//   role       1 DESCRIPTION, 2 ATTRIBUTES
//   job        1 RUN AS, 2 FROM, 3 TO, 4 run type (TokenID), 5 EVERY n,
//              6 ON days (7 slots), 7 DAY n, 8 ordinal (weekday under it),
//              9 OF months (12 slots), 10 BETWEEN, 11 AND, 12 CATEGORY,
//              13 DESCRIPTION, 14 VERSION, 15 ATTRIBUTES
//   store      1 PATH, 2 ADDRESS, 3 HOST, 4 PORT, 5 SERVICE, 6 USER,
//              7 PASSWORD, 8 STORE, 9 SIGNATURE, 10 ENCRYPTED, 11
//              ENCRYPTION PASSWORD, 12 COMPRESSION, 13 TIMEOUT, 14 PING,
//              15 DESCRIPTION, 16 ATTRIBUTES
//   module     1 PATH, 2 DESCRIPTION
//   text filter 1 TYPE, 2 MODULE, 3 DESCRIPTION
//   word generator, migrator  1 MODULE, 2 DESCRIPTION
#include <string>

#include "engine/catalog/config/wyvconfig.h"
#include "engine/catalog/config/wyvdatabase.h"
#include "engine/catalog/config/wyvjob.h"
#include "engine/catalog/config/wyvjobroutine.h"
#include "engine/catalog/config/wyvmigrator.h"
#include "engine/catalog/config/wyvmodule.h"
#include "engine/catalog/config/wyvrole.h"
#include "engine/catalog/config/wyvstore.h"
#include "engine/catalog/config/wyvtextfilter.h"
#include "engine/catalog/config/wyvuser.h"
#include "engine/catalog/config/wyvwordgenerator.h"
#include "engine/foundation/managers/wyvenginesettings.h"
#include "engine/foundation/text/wyvformat.h"
#include "engine/foundation/values/wyvvalue.h"
#include "engine/local/exec/eval/wyvlocalexprevaluator.h"
#include "engine/local/exec/statements/wyvstatementsession.h"
#include "engine/local/storage/services/wyvoperationrefusal.h"
#include "engine/sql/wyvexprtoken.h"

namespace wyv {

namespace {

// Job run types (the run-type clause's TokenID).
constexpr int32_t RunMonthly = 3;
constexpr int32_t RunEveryDays = 4;
constexpr int32_t RunEveryWeeks = 5;
constexpr int32_t RunEveryHours = 7;
constexpr int32_t RunEveryMinutes = 8;
constexpr int32_t RunAtServerStart = 9;

// Store defaults.
constexpr int32_t StoreTypeLocal = 1;
constexpr int32_t StoreTypeRemote = 2;
constexpr int32_t DefaultStoreCompression = 6;
constexpr int32_t DefaultStoreTimeout = 180;
// Works as a floor: FillStore raises a smaller written interval to this number and does not reject
// the statement.
constexpr int32_t MinimumPingInterval = 30;
constexpr int32_t DefaultPingInterval = 60;

// What a module's type answers when it is no module of ours, or cannot be
// loaded at all.
constexpr int32_t ModuleTypeInvalid = 0;
constexpr int32_t ModuleTypeMissing = 10;
constexpr char16_t SModuleNotValid[] = u"The module %s is not a valid Wyvern module";
constexpr char16_t SModuleNotFound[] = u"The module %s does not exist";

// Module types of the kinds that use a module.
constexpr int32_t ModuleTypeTextFilter = 200;
constexpr int32_t ModuleTypeWordGenerator = 300;
constexpr int32_t ModuleTypeMigrator = 400;

// Returns the configuration of the statement's session, or raises when the session has none. The
// raising call must not return, because the pointer is dereferenced right after it.
TWYVConfig& SessionConfig(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Token) {
  TWYVConfig* config = Evaluator.StatementSession(Token).GetSessionConfig();
  if (config == nullptr) RaiseSessionOperationUnavailable(u"A configuration");
  return *config;
}

// The configuration's module named by Token, checked to be of Type.
TWYVModule* CheckedModule(TWYVLocalExprEvaluator& Evaluator, TWYVExprToken& Statement, TWYVExprToken* NameToken,
                          int32_t Type) {
  TWYVConfig& config = SessionConfig(Evaluator, Statement);
  auto* module = static_cast<TWYVModule*>(
      config.Modules()->FindByName(NameToken != nullptr ? NameToken->Name() : std::u16string(), true));
  // The lookup result is used without a null test, so this relies on FindByName, called with true,
  // never to hand back null. The type check keeps a migrator's module (400) off a text filter,
  // which asks for 200.
  module->CheckModuleType(Type);
  return module;
}

}  // namespace

// ---- Values of a statement's expressions ------------------------------------------------------

std::u16string TWYVLocalExprEvaluator::EvaluateText(TWYVExprToken& Argument) {
  // EvaluateToken has to run first, since the token's value is read straight after it.
  // EvaluateInteger and EvaluateBoolean keep the same order.
  EvaluateToken(Argument);
  return Argument.Value()->AsString();
}

int32_t TWYVLocalExprEvaluator::EvaluateInteger(TWYVExprToken& Argument) {
  EvaluateToken(Argument);
  return Argument.Value()->AsInteger();
}

bool TWYVLocalExprEvaluator::EvaluateBoolean(TWYVExprToken& Argument) {
  EvaluateToken(Argument);
  return Argument.Value()->AsBoolean();
}

// ---- Database entries, users and roles ----------------------------------------------------------

void TWYVLocalExprEvaluator::FillDatabase(TWYVDatabaseContainer& Database, TWYVExprToken& Token, bool Altering) {
  // PATH decides between the two kinds of database. Both branches set the in-memory flag and the
  // path as a pair, so a switch from one kind to the other leaves no stale path or flag.
  if (TWYVExprToken* path = Token.OptionalArgument(1)) {
    Database.SetInMemory(false);
    Database.SetPath(EvaluateText(*path));
  } else if (!Altering || Token.OptionalArgument(5) != nullptr) {
    // CREATE without PATH makes an in-memory database, and so does ALTER
    // with IN MEMORY (its marker in place 5); an ALTER that names neither
    // leaves the database where it is, as every other omitted clause does.
    Database.SetInMemory(true);
    Database.SetPath(u"");
  }
  if (TWYVExprToken* encrypted = Token.OptionalArgument(2)) Database.SetEncryptedCatalog(EvaluateBoolean(*encrypted));
  if (TWYVExprToken* description = Token.OptionalArgument(3)) Database.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* attributes = Token.OptionalArgument(4)) Database.SetAttributes(EvaluateText(*attributes));
}

// Needs no Altering flag: an omitted clause makes no setter call, while a written one reaches its
// setter even if its text is empty. FillRole works the same way.
void TWYVLocalExprEvaluator::FillUser(TWYVUser& User, TWYVExprToken& Token) {
  if (TWYVExprToken* password = Token.OptionalArgument(1)) User.SetPassword(EvaluateText(*password));
  if (TWYVExprToken* description = Token.OptionalArgument(2)) User.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* attributes = Token.OptionalArgument(3)) User.SetAttributes(EvaluateText(*attributes));
}

void TWYVLocalExprEvaluator::FillRole(TWYVRole& Role, TWYVExprToken& Token) {
  if (TWYVExprToken* description = Token.OptionalArgument(1)) Role.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* attributes = Token.OptionalArgument(2)) Role.SetAttributes(EvaluateText(*attributes));
}

// ---- Jobs ---------------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::FillJobDays(TWYVJob& Job, TWYVExprToken* DayList) {
  // A missing list means every day. Days count from 1 but slots from 0: a list with slots 0 and 2
  // filled turns on days 1 and 3 and turns the other five off.
  for (int32_t day = 1; day <= 7; ++day)
    Job.SetDays(day, DayList == nullptr || DayList->OptionalArgument(day - 1) != nullptr);
}

// Same rule as FillJobDays with twelve slots: no list selects every month, and a list with just
// slot 11 filled selects month 12.
void TWYVLocalExprEvaluator::FillJobMonths(TWYVJob& Job, TWYVExprToken* MonthList) {
  for (int32_t month = 1; month <= 12; ++month)
    Job.SetMonths(month, MonthList == nullptr || MonthList->OptionalArgument(month - 1) != nullptr);
}

// Rebuilds the schedule instead of patching it: interval, days, months and day numbers are cleared
// and then set again by run type. Start and end dates, times, run user, description, version and
// attributes change just when their clause is present.
void TWYVLocalExprEvaluator::FillJob(TWYVJob& Job, TWYVExprToken& Token) {
  Job.Definition()->SetExpression(Token.TokenConstant());
  if (TWYVExprToken* runAs = Token.OptionalArgument(1)) {
    TWYVConfig& config = SessionConfig(*this, Token);
    Job.SetRunUser(static_cast<TWYVUser*>(config.Users()->FindByName(runAs->Name(), true)));
  }
  Job.SetInterval(0);
  if (TWYVExprToken* from = Token.OptionalArgument(2)) {
    EvaluateToken(*from);
    Job.SetStartDate(from->Value()->AsDate());
  }
  if (TWYVExprToken* to = Token.OptionalArgument(3)) {
    EvaluateToken(*to);
    Job.SetEndDate(to->Value()->AsDate());
  }
  // Clears all slots because FillJobDays is called for some run types only; without this a job
  // changed to run at server start would keep its old weekdays.
  for (int32_t day = 1; day <= 7; ++day) Job.SetDays(day, false);
  Job.SetDayNumber(0);
  Job.SetDayOfWeek(0);
  Job.SetDayOfMonth(0);
  for (int32_t month = 1; month <= 12; ++month) Job.SetMonths(month, false);

  TWYVExprToken* runType = Token.OptionalArgument(4);
  // A missing run-type clause gives type 0, which switches off the interval, weekday and month
  // parts below.
  const int32_t type = runType != nullptr ? runType->TokenID() : 0;
  Job.SetRunType(type);
  const bool hasInterval =
      type == RunEveryDays || type == RunEveryWeeks || type == RunEveryHours || type == RunEveryMinutes;
  if (hasInterval) {
    if (TWYVExprToken* every = Token.OptionalArgument(5)) Job.SetInterval(EvaluateInteger(*every));
  }
  // Weeks (5), hours (7) and minutes (8) take weekdays, as does another nonzero type not excluded
  // here; monthly (3), days (4) and server start (9) do not. EVERY 2 WEEKS without a list
  // therefore stores interval 2 and all seven days.
  const bool hasDays = type != 0 && type != RunMonthly && type != RunEveryDays && type != RunAtServerStart;
  if (hasDays) FillJobDays(Job, Token.OptionalArgument(6));
  if (type == RunMonthly) {
    // A day number and an ordinal weekday are alternatives, and the day number wins. DAY 15 stores
    // 15 and leaves the ordinal and weekday at 0; ordinal 2 with weekday 3 stores those two and
    // leaves the day number at 0.
    if (TWYVExprToken* dayNumber = Token.OptionalArgument(7)) {
      Job.SetDayNumber(EvaluateInteger(*dayNumber));
    } else if (TWYVExprToken* ordinal = Token.OptionalArgument(8)) {
      // The job keeps the ordinal in its day-of-month property; the weekday is argument 0 of the
      // ordinal token.
      Job.SetDayOfMonth(EvaluateInteger(*ordinal));
      if (TWYVExprToken* weekday = ordinal->OptionalArgument(0)) Job.SetDayOfWeek(EvaluateInteger(*weekday));
    }
    FillJobMonths(Job, Token.OptionalArgument(9));
  }
  if (TWYVExprToken* between = Token.OptionalArgument(10)) {
    EvaluateToken(*between);
    Job.SetStartTime(between->Value()->AsTime());
  }
  if (TWYVExprToken* andTime = Token.OptionalArgument(11)) {
    EvaluateToken(*andTime);
    Job.SetEndTime(andTime->Value()->AsTime());
  }
  TWYVExprToken* category = Token.OptionalArgument(12);
  // Unlike the description below, an omitted CATEGORY is written as an empty text and so replaces
  // the earlier category.
  Job.SetRunCategory(category != nullptr ? EvaluateText(*category) : std::u16string());
  if (TWYVExprToken* description = Token.OptionalArgument(13)) Job.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* version = Token.OptionalArgument(14)) {
    EvaluateToken(*version);
    Job.SetUserVersion(version->Value()->AsCurrency());
  }
  if (TWYVExprToken* attributes = Token.OptionalArgument(15)) Job.SetAttributes(EvaluateText(*attributes));
}

// ---- Stores -------------------------------------------------------------------------------------------

void TWYVLocalExprEvaluator::FillStore(TWYVStore& Store, TWYVExprToken& Token) {
  // PATH alone decides the store's type. With a path, the places from ADDRESS to PING are not
  // looked at, so a clause written there has no effect.
  if (TWYVExprToken* path = Token.OptionalArgument(1)) {
    Store.SetStoreType(StoreTypeLocal);
    Store.SetInMemory(false);
    Store.SetPath(EvaluateText(*path));
  } else {
    Store.SetStoreType(StoreTypeRemote);
    // ADDRESS and HOST are alternatives: the one used clears the other, ADDRESS wins if both are
    // there, and with neither both properties stay as they are.
    if (TWYVExprToken* address = Token.OptionalArgument(2)) {
      Store.SetAddress(EvaluateText(*address));
      Store.SetHostName(u"");
    } else if (TWYVExprToken* host = Token.OptionalArgument(3)) {
      Store.SetHostName(EvaluateText(*host));
      Store.SetAddress(u"");
    }
    // Port and service follow the same pattern: a written port empties the service name, and a
    // written service sets the port back to 0.
    if (TWYVExprToken* port = Token.OptionalArgument(4)) {
      Store.SetPort(EvaluateInteger(*port));
      Store.SetService(u"");
    } else if (TWYVExprToken* service = Token.OptionalArgument(5)) {
      Store.SetService(EvaluateText(*service));
      Store.SetPort(0);
    }
    TWYVExprToken* signature = Token.OptionalArgument(9);
    // From here to PING an omitted clause writes a default and does not keep the old value, so a
    // statement that repeats only some of these clauses resets the rest.
    Store.SetSignature(signature != nullptr ? EvaluateText(*signature) : std::u16string(WYV_DEFAULT_SIGNATURE));
    Store.SetEncrypted(Token.OptionalArgument(10) != nullptr);
    TWYVExprToken* encryption = Token.OptionalArgument(11);
    Store.SetEncryptionPassword(encryption != nullptr ? EvaluateText(*encryption)
                                                      : std::u16string(WYV_DEFAULT_ENCRYPTION_PASSWORD));
    TWYVExprToken* compression = Token.OptionalArgument(12);
    Store.SetCompression(compression != nullptr ? EvaluateInteger(*compression) : DefaultStoreCompression);
    TWYVExprToken* timeout = Token.OptionalArgument(13);
    Store.SetTimeout(timeout != nullptr ? EvaluateInteger(*timeout) : DefaultStoreTimeout);
    if (TWYVExprToken* ping = Token.OptionalArgument(14)) {
      const int32_t interval = EvaluateInteger(*ping);
      Store.SetPing(true);
      // An interval of 10 is stored as 30, and 45 stays 45; zero and negative numbers also end at
      // 30.
      Store.SetPingInterval(interval < MinimumPingInterval ? MinimumPingInterval : interval);
    } else {
      Store.SetPing(false);
      Store.SetPingInterval(DefaultPingInterval);
    }
    // USER, PASSWORD and STORE keep their old values when absent. User and remote store are names
    // taken from the token, while the password is an evaluated expression.
    if (TWYVExprToken* user = Token.OptionalArgument(6)) Store.SetUserName(user->Name());
    if (TWYVExprToken* password = Token.OptionalArgument(7)) Store.SetPassword(EvaluateText(*password));
    if (TWYVExprToken* remote = Token.OptionalArgument(8)) Store.SetRemoteStore(remote->Name());
  }
  if (TWYVExprToken* description = Token.OptionalArgument(15)) Store.SetDescription(EvaluateText(*description));
  if (TWYVExprToken* attributes = Token.OptionalArgument(16)) Store.SetAttributes(EvaluateText(*attributes));
}

// ---- Modules and the objects that use one ------------------------------------------------------------

void TWYVLocalExprEvaluator::FillModule(TWYVModule& Module, TWYVExprToken& Token) {
  if (TWYVExprToken* path = Token.OptionalArgument(1)) Module.SetPath(EvaluateText(*path));
  if (TWYVExprToken* description = Token.OptionalArgument(2)) Module.SetDescription(EvaluateText(*description));
  // The type is asked for after the path is set, so the answer concerns the path just given. The
  // test runs even if neither clause is written, and when it raises, the object already carries
  // the new path and description.
  const int32_t type = Module.ModuleType();
  if (type == ModuleTypeInvalid)
    StatementSession(Token).RaiseModuleError(&Module, FormatPlaceholders(SModuleNotValid, {Module.Path()}));
  if (type == ModuleTypeMissing)
    StatementSession(Token).RaiseModuleError(&Module, FormatPlaceholders(SModuleNotFound, {Module.Path()}));
}

// With Altering set, places 1 and 2 are not read and just the description can change. On creation
// the module is looked up and checked even if its token is missing.
void TWYVLocalExprEvaluator::FillTextFilter(TWYVTextFilter& TextFilter, TWYVExprToken& Token, bool Altering) {
  if (!Altering) {
    if (TWYVExprToken* type = Token.OptionalArgument(1)) TextFilter.SetFilterType(EvaluateText(*type));
    TextFilter.SetModule(CheckedModule(*this, Token, Token.OptionalArgument(2), ModuleTypeTextFilter));
  }
  if (TWYVExprToken* description = Token.OptionalArgument(3)) TextFilter.SetDescription(EvaluateText(*description));
}

// Same split as FillTextFilter, but the module sits in place 1, as there is no type clause, and
// has to pass the check for type 300.
void TWYVLocalExprEvaluator::FillWordGenerator(TWYVWordGenerator& WordGenerator, TWYVExprToken& Token,
                                               bool Altering) {
  if (!Altering)
    WordGenerator.SetModule(CheckedModule(*this, Token, Token.OptionalArgument(1), ModuleTypeWordGenerator));
  if (TWYVExprToken* description = Token.OptionalArgument(2))
    WordGenerator.SetDescription(EvaluateText(*description));
}

void TWYVLocalExprEvaluator::FillMigrator(TWYVMigrator& Migrator, TWYVExprToken& Token, bool Altering) {
  // CheckedModule completes its check for type 400 before SetModule is called, so a check that
  // raises leaves the migrator's module unchanged.
  if (!Altering) Migrator.SetModule(CheckedModule(*this, Token, Token.OptionalArgument(1), ModuleTypeMigrator));
  if (TWYVExprToken* description = Token.OptionalArgument(2)) Migrator.SetDescription(EvaluateText(*description));
}

}  // namespace wyv

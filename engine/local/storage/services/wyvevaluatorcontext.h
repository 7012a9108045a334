// TWYVEvaluatorContext: the state of one piece of evaluation work: which
// database the SQL runs against, where progress, status, log and debugger
// notifications go, the abort and statement-result flags, the debugger's
// stepping state, the exception being handled and the table and rows that
// column references resolve against. Every manager that makes the session's
// evaluator work owns one and lends the evaluator a copy for each piece of
// work (TWYVStorageEvaluator::PushContext / PopContext), so that what the
// work changes stays in the copy.
//
// References are borrowed and freed by nobody here, with one exception: the
// exception being handled is shared, so that it stays alive for as long as a
// context (or a copy of it) can still read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace wyv {

class EWYVException;
class TWYVDatabaseManager;
class TWYVExprToken;
class TWYVRowValues;
class TWYVVirtualTable;

// The debugger's stepping state; esStop ends loops and skips the remaining
// statements.
enum TWYVEvaluationState : uint8_t { esRun = 0, esStepOver = 1, esStepInto = 2, esStop = 3 };

// The row operation in progress while a table's expressions are evaluated.
enum TWYVTableOperation : int32_t {
  toInsertRow = 0,
  toUpdateRow = 1,
  toDeleteRow = 2,
  toLoadRow = 3,
  toVerifyRow = 4
};

using TWYVProgressEvent = std::function<void(int32_t PercentDone, bool& Continue)>;
using TWYVUserStatusMessageEvent = std::function<void(std::u16string_view StatusMessage, bool UserStatus)>;
using TWYVLogMessageEvent = std::function<void(std::u16string_view LogMessage)>;
// Called before each procedural statement (Exception nil) and again with the
// exception when the statement fails; always on the evaluating thread.
using TWYVEvaluatorNotificationEvent = std::function<void(TWYVExprToken* Token, const std::exception* Exception)>;

// An event of a context, set as a std::function is (a callable or null) and
// called as one. Its copies share the callable, which is never changed in
// place: a context is copied for every piece of work (several times a run
// of a prepared statement), and a copy into a context that already shares
// the same callable costs a pointer compare. A callable that keeps state of
// its own (a mutable lambda) keeps it once for all the copies.
template <class TSignature>
class TWYVContextEvent;

template <class R, class... TArgs>
class TWYVContextEvent<R(TArgs...)> {
 public:
  using TFunction = std::function<R(TArgs...)>;

  TWYVContextEvent() noexcept = default;
  TWYVContextEvent(std::nullptr_t) noexcept {}
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TWYVContextEvent> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_constructible_v<TFunction, F &&>)
  TWYVContextEvent(F&& Callable) {
    Set(std::forward<F>(Callable));
  }
  TWYVContextEvent(const TWYVContextEvent&) noexcept = default;
  TWYVContextEvent(TWYVContextEvent&&) noexcept = default;
  TWYVContextEvent& operator=(const TWYVContextEvent& Other) noexcept {
    // A context taken again from the spares mostly holds the same callable:
    // the copy (two atomic counts) is the rare path.
    if (FFunction != Other.FFunction) [[unlikely]]
      FFunction = Other.FFunction;
    return *this;
  }
  TWYVContextEvent& operator=(TWYVContextEvent&&) noexcept = default;
  TWYVContextEvent& operator=(std::nullptr_t) noexcept {
    FFunction.reset();
    return *this;
  }
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, TWYVContextEvent> &&
             !std::is_same_v<std::remove_cvref_t<F>, std::nullptr_t> && std::is_constructible_v<TFunction, F &&>)
  TWYVContextEvent& operator=(F&& Callable) {
    Set(std::forward<F>(Callable));
    return *this;
  }

  explicit operator bool() const noexcept { return FFunction != nullptr; }
  // Without a callable it raises as an empty std::function does.
  R operator()(TArgs... Args) const {
    if (FFunction == nullptr) throw std::bad_function_call();
    return (*FFunction)(std::forward<TArgs>(Args)...);
  }

 private:
  template <class F>
  void Set(F&& Callable) {
    auto function = std::make_shared<const TFunction>(std::forward<F>(Callable));
    // An empty std::function or a null function pointer sets no event.
    if (*function)
      FFunction = std::move(function);
    else
      FFunction.reset();
  }

  std::shared_ptr<const TFunction> FFunction;
};

class TWYVEvaluatorContext {
 public:
  TWYVEvaluatorContext() = default;
  // Out of line: a context is freed where statements run (the evaluator's
  // spare contexts), and its five shared members' releases, inlined at
  // every delete, put cold code between their hot instructions.
  ~TWYVEvaluatorContext();
  TWYVEvaluatorContext(const TWYVEvaluatorContext&) = delete;
  TWYVEvaluatorContext& operator=(const TWYVEvaluatorContext&) = delete;

  // Sets both the base and the current database manager.
  void SetDatabaseManager(TWYVDatabaseManager* Manager) noexcept;
  // Sets the current database manager only (USE, IMPORT/EXPORT of another
  // database's table).
  void SetCurrentDatabaseManager(TWYVDatabaseManager* Manager) noexcept { FCurrentDatabaseManager = Manager; }
  // When the current manager is not the base one, closes it; in every case,
  // also when closing fails (the failure then passes on), the base manager
  // is current again.
  void RestoreDatabaseManager();
  // Copies every field of ContextToAssign; the four events share its
  // callables.
  void Assign(const TWYVEvaluatorContext& ContextToAssign);

  TWYVDatabaseManager* DatabaseManager() const noexcept { return FDatabaseManager; }
  TWYVDatabaseManager* CurrentDatabaseManager() const noexcept { return FCurrentDatabaseManager; }

  TWYVContextEvent<void(int32_t PercentDone, bool& Continue)> OnProgress;
  TWYVContextEvent<void(std::u16string_view StatusMessage, bool UserStatus)> OnStatusMessage;
  TWYVContextEvent<void(std::u16string_view LogMessage)> OnLogMessage;
  TWYVContextEvent<void(TWYVExprToken* Token, const std::exception* Exception)> OnNotification;

  bool Aborted = false;
  bool StatementResult = false;
  bool NotifyExceptions = false;
  bool RetryAfterException = false;
  bool LoadingUpdates = false;
  bool FoundErrors = false;
  TWYVTableOperation OperationType = toInsertRow;
  // The table whose column expressions are evaluated, the row that plain
  // column references read and the result row that a query executor builds
  // (item 0 is not a select column).
  TWYVVirtualTable* CurrentTable = nullptr;
  TWYVRowValues* CurrentRowValues = nullptr;
  TWYVRowValues* ResultRowValues = nullptr;

  // Written by the debugger's thread (Stop), read between statements. The
  // store releases and the load acquires, so the evaluating thread that has
  // seen esStop may free the context after the other thread's store.
  TWYVEvaluationState EvaluationState() const noexcept { return FEvaluationState.load(std::memory_order_acquire); }
  void SetEvaluationState(TWYVEvaluationState Value) noexcept {
    FEvaluationState.store(Value, std::memory_order_release);
  }

  // The engine exception handled by the innermost EXCEPTION clause, or nil.
  const EWYVException* CurException() const noexcept { return FCurException.get(); }
  const std::shared_ptr<const EWYVException>& CurExceptionShared() const noexcept { return FCurException; }
  void SetCurException(std::shared_ptr<const EWYVException> Value) noexcept { FCurException = std::move(Value); }

 private:
  TWYVDatabaseManager* FDatabaseManager = nullptr;
  TWYVDatabaseManager* FCurrentDatabaseManager = nullptr;
  std::atomic<TWYVEvaluationState> FEvaluationState{esRun};
  std::shared_ptr<const EWYVException> FCurException;
};

}  // namespace wyv

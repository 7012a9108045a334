// The routine-bearing definition bodies of TWYVExprParser (jobs, triggers,
// functions, procedures) and the store body.
//
// A routine's name token carries the six places that the routine parsers
// give a stored routine: [0] the parameters (an empty clause for jobs and
// triggers), [1] the trigger's old and new row (ttROWVARIABLE 0 OldRow, 1
// NewRow), [2] RETURNS, [3] nil, [4] EXTERNAL NAME module, [5] the body.
// The statement's TokenConstant is the text the routine is stored and
// compiled again from:
//   JOB "name" CR LF body            TRIGGER "name" CR LF body
//   FUNCTION "name" <blank> everything from after the name to the end of
//   the body or the EXTERNAL NAME clause (PROCEDURE likewise)
// The name is written so that it reads back as itself: a double quote in
// it is doubled, so a routine named a"b is stored as "a""b" and its text
// parses again.
#include <array>
#include <string>

#include "engine/foundation/values/wyvtype.h"
#include "engine/sql/wyvexprbuilder.h"
#include "engine/sql/wyvexprparser.h"
#include "engine/sql/wyvtokenowner.h"

namespace wyv {

namespace {

// Parses the definition bodies of jobs, triggers, functions, procedures and stores by reading
// their clauses in a fixed order. Each parser gives every clause its own argument place in the
// statement token and fills an absent one with nil, so later code can find a clause by index
// alone. The routine parsers also hang the routine's parts on its name token and record the source
// between BeginLiteral and EndLiteral, which RoutineText turns into the statement's constant. Jobs
// and triggers share AddRoutineHead, while functions and procedures share ParseRoutineDefinition,
// which fills the same places itself.
constexpr char16_t SRoutineLineBreak[] = u"\r\n";

// Places [0] to [4] of a routine name token; the body follows as [5].
void AddRoutineHead(TWYVExprParser& Parser, TWYVExprToken* Name, bool TriggerRows) {
  // Places are given by the order of the calls, so this must run on a name token that has no
  // arguments yet. Otherwise the body appended later would not land at [5].
  AddOwnedArgument(Name, Parser.NewToken(ttCLAUSE, toNONE));
  if (TriggerRows) {
    TWYVExprToken* rows = Parser.NewToken(ttCLAUSE, toNONE);
    // The clause joins the name before its rows are created, and each row joins the clause before
    // it is filled in, so a raise in between leaves nothing without an owner.
    AddOwnedArgument(Name, rows);
    TWYVExprToken* oldRow = Parser.NewToken(ttROWVARIABLE, toNONE);
    AddOwnedArgument(rows, oldRow);
    oldRow->SetName(u"OldRow");
    oldRow->SetTokenID(0);
    TWYVExprToken* newRow = Parser.NewToken(ttROWVARIABLE, toNONE);
    AddOwnedArgument(rows, newRow);
    newRow->SetName(u"NewRow");
    newRow->SetTokenID(1);
  } else {
    Name->AddArgument(nullptr);
  }
  // These three nils are what puts the next argument, the body, at [5].
  for (int32_t place = 2; place <= 4; ++place) Name->AddArgument(nullptr);
}

}  // namespace

// Joins the parts without checking them; the caller picks the separator to suit what it recorded.
// A job or trigger records the body alone and needs a line break, whereas a function or procedure
// records from its parameters on and needs a blank.
std::u16string TWYVExprParser::RoutineText(std::u16string_view Keyword, std::u16string_view Name,
                                           std::u16string_view Separator, std::u16string_view Source) {
  // The name is quoted as generated SQL quotes every identifier, so the
  // lexer reads it back unchanged.
  std::u16string text(Keyword);
  text += u' ';
  text += TWYVExprBuilder::QuoteIdentifier(Name);
  text += Separator;
  text += Source;
  return text;
}

// ---- Jobs ---------------------------------------------------------------------------------------------

void TWYVExprParser::ParseJobSchedule(TWYVExprToken* Statement) {
  // [4] the schedule with its kind, [5] interval, [6] days, [7] day of the
  // month, [8] ordinal weekday, [9] months.
  std::array<TWYVTokenTreeOwner, 6> places;
  // Must be called while the schedule keyword is still the current token: IsKeyword only looked at
  // it, and this consumes it after noting the kind.
  const auto kind = [&](int32_t Kind) {
    places[0].reset(NewToken(ttCLAUSE, toNONE));
    places[0]->SetTokenID(Kind);
    NextToken();
  };
  // Without ON the days place stays nil. WEEKLY and EVERY n WEEKS don't use this, because they
  // read a day list in every case.
  const auto optionalDays = [&] {
    if (AcceptKeyword(u"ON")) places[2].reset(ParseDayList());
  };
  if (IsKeyword(u"ONCE")) {
    kind(0);
  } else if (IsKeyword(u"DAILY")) {
    kind(1);
    optionalDays();
  } else if (IsKeyword(u"WEEKLY")) {
    kind(2);
    SkipKeyword(u"ON");
    places[2].reset(ParseDayList());
  } else if (IsKeyword(u"MONTHLY")) {
    kind(3);
    SkipKeyword(u"ON");
    if (AcceptKeyword(u"DAY")) {
      places[3].reset(ParseOptionValue());
    } else {
      static constexpr std::u16string_view Ordinals[] = {u"FIRST", u"SECOND", u"THIRD", u"FOURTH", u"LAST"};
      std::u16string number;
      for (size_t i = 0; i < std::size(Ordinals); ++i) {
        // The place in the list becomes a digit: THIRD is at index 2 and gives "3", LAST gives
        // "5". The keyword is consumed only after the loop, since advancing here would test the
        // remaining ordinals against the next token.
        if (IsKeyword(Ordinals[i])) number = std::u16string(1, char16_t(u'1' + i));
      }
      places[4].reset(NewConstant(tcInteger, number));
      if (!number.empty()) NextToken();
      AddOwnedArgument(places[4].get(), ParseWeekday());
    }
    SkipKeyword(u"OF");
    places[5].reset(ParseMonthList());
  } else if (IsKeyword(u"EVERY")) {
    // Kind 4 is provisional, because the unit comes after the interval. EVERY 2 DAYS keeps 4 with
    // interval 2, while EVERY 2 WEEKS changes it to 5, HOURS to 7 and MINUTES to 8.
    kind(4);
    places[1].reset(ParseOptionValue());
    if (AcceptKeyword(u"DAYS")) {
    } else if (AcceptKeyword(u"WEEKS")) {
      places[0]->SetTokenID(5);
      SkipKeyword(u"ON");
      places[2].reset(ParseDayList());
    } else if (AcceptKeyword(u"HOURS")) {
      places[0]->SetTokenID(7);
      optionalDays();
    } else if (AcceptKeyword(u"MINUTES")) {
      places[0]->SetTokenID(8);
      optionalDays();
    } else {
      RaiseExpected(u"DAYS, WEEKS");
    }
  } else if (IsKeyword(u"HOURLY")) {
    kind(6);
    optionalDays();
  } else if (IsKeyword(u"AT")) {
    kind(9);
    SkipKeyword(u"SERVER");
    SkipKeyword(u"START");
  } else {
    RaiseExpected(u"ONCE, HOURLY, DAILY, WEEKLY, MONTHLY, EVERY, AT SERVER START");
  }
  // All six places are appended, nil ones too, so BETWEEN lands at [10] whatever the schedule.
  // Until here the owners hold the parsed trees and free them if a clause raises.
  for (TWYVTokenTreeOwner& place : places) AddOwnedArgument(Statement, place.release());
}

// The statement gets [0] name, [1] user, [2] FROM, [3] TO, [4] to [9] the schedule, [10] and [11]
// the BETWEEN times, [12] category, [13] description, [14] version and [15] attributes.
// ParseJobSchedule relies on exactly four arguments being there before it.
void TWYVExprParser::ParseJobDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  TWYVExprToken* name = ParseJobName();
  AddOwnedArgument(Statement, name);
  AddRoutineHead(*this, name, false);
  SkipKeyword(u"RUN");
  SkipKeyword(u"AS");
  AddOwnedArgument(Statement, ParseUserName());
  SkipKeyword(u"FROM");
  AddOwnedArgument(Statement, ParseOptionValue());
  SkipKeyword(u"TO");
  AddOwnedArgument(Statement, ParseOptionValue());
  ParseJobSchedule(Statement);
  SkipKeyword(u"BETWEEN");
  AddOwnedArgument(Statement, ParseOptionValue());
  SkipKeyword(u"AND");
  AddOwnedArgument(Statement, ParseOptionValue());
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"CATEGORY"));
  // Recording starts only here and stops before DESCRIPTION, so the stored text holds none of the
  // job's schedule or other clauses.
  BeginLiteral();
  AddOwnedArgument(name, ParseBeginBlock(WithParseOption(Options, poAllowDatabaseUse)));
  std::u16string body;
  EndLiteral(body);
  Statement->SetTokenConstant(RoutineText(u"JOB", name->Name(), SRoutineLineBreak, body));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"VERSION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
}

// ---- Triggers ------------------------------------------------------------------------------------------

void TWYVExprParser::ParseTriggerEvent(TWYVExprToken* Trigger) {
  // The event number goes on the trigger's name token, and ParseTriggerDefinition reads it back to
  // decide whether a column list may follow.
  if (AcceptKeyword(u"ALL")) {
    Trigger->SetTokenID(4);
  } else if (AcceptKeyword(u"INSERT")) {
    Trigger->SetTokenID(1);
  } else if (AcceptKeyword(u"UPDATE")) {
    Trigger->SetTokenID(2);
  } else if (AcceptKeyword(u"DELETE")) {
    Trigger->SetTokenID(3);
  } else if (AcceptKeyword(u"LOAD")) {
    SkipKeyword(u"UPDATE");
    Trigger->SetTokenID(5);
  } else {
    RaiseExpected(u"ALL, INSERT, UPDATE, DELETE, LOAD UPDATE");
  }
}

// The statement gets [0] name, [1] columns, [2] table, [3] the AT value, [4] the WHEN condition
// and [5] description. Timing and event are kept on the name token, as its operator and its ID.
void TWYVExprParser::ParseTriggerDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  TWYVExprToken* name = ParseTriggerName();
  AddOwnedArgument(Statement, name);
  AddRoutineHead(*this, name, true);
  if (AcceptKeyword(u"BEFORE")) {
    name->SetTokenOperator(toBEFORE);
  } else if (AcceptKeyword(u"AFTER")) {
    name->SetTokenOperator(toAFTER);
  } else if (AcceptKeyword(u"ERROR")) {
    name->SetTokenOperator(toERROR);
  } else if (AcceptKeyword(u"INSTEAD")) {
    SkipKeyword(u"OF");
    name->SetTokenOperator(toINSTEADOF);
  } else {
    RaiseExpected(u"BEFORE, AFTER, ERROR, INSTEAD OF");
  }
  ParseTriggerEvent(name);
  const bool errorTrigger = name->TokenOperator() == toERROR;
  // ALL (4) counts as updating because it includes UPDATE (2). LOAD UPDATE (5) does not, so it
  // takes no column list.
  const bool updating = name->TokenID() == 2 || name->TokenID() == 4;
  if (!errorTrigger && updating && IsKeyword(u"OF")) {
    TWYVExprToken* columns = NewToken(ttCLAUSE, toNONE);
    AddOwnedArgument(Statement, columns);
    NextToken();
    do {
      AddOwnedArgument(columns, ParseColumnName());
    } while (AcceptChar(u','));
  } else {
    // Keeps the table at [2] when no columns are named.
    Statement->AddArgument(nullptr);
  }
  SkipKeyword(u"ON");
  AddOwnedArgument(Statement, ParseTableObjectName(WithoutParseOption(Options, poAllowSchemaQualifier), u""));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"AT"));
  // The condition of an ERROR trigger may use exception handling, but the retry option is added
  // only for its body below.
  AddOwnedArgument(Statement, ParseWhenClause(errorTrigger ? WithParseOption(Options, poAllowExceptionHandling) : Options));
  const TWYVParseOptions bodyOptions =
      errorTrigger ? Options | MakeParseOptions({poAllowExceptionHandling, poAllowRetry}) : Options;
  BeginLiteral();
  AddOwnedArgument(name, ParseBeginBlock(bodyOptions));
  std::u16string body;
  EndLiteral(body);
  Statement->SetTokenConstant(RoutineText(u"TRIGGER", name->Name(), SRoutineLineBreak, body));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
}

// ---- Functions and procedures ----------------------------------------------------------------------------

void TWYVExprParser::ParseRoutineDefinition(TWYVExprToken* Statement, TWYVParseOptions Options, bool IsFunction) {
  TWYVExprToken* name = IsFunction ? ParseFunctionName() : ParseProcedureName();
  AddOwnedArgument(Statement, name);
  // Recording starts after the name has been read, as RoutineText writes the name itself, quoted.
  // Moving this call would repeat the name or lose the parameters.
  BeginLiteral();
  AddOwnedArgument(name, ParseParameterList(ParseOptionBit(poAllowOutParameters)));
  name->AddArgument(nullptr);
  AddOwnedArgument(name, IsFunction ? ParseReturnsClause(Options) : nullptr);
  name->AddArgument(nullptr);
  if (AcceptKeyword(u"EXTERNAL")) {
    SkipKeyword(u"NAME");
    AddOwnedArgument(name, ParseModuleName());
    // Just one of [4] and [5] is filled: an external routine has a module and a nil body, any
    // other a nil module and a body.
    name->AddArgument(nullptr);
  } else {
    name->AddArgument(nullptr);
    AddOwnedArgument(name, ParseBeginBlock(WithParseOption(Options, IsFunction ? poRequireReturn : poAllowCursorReturn)));
  }
  std::u16string source;
  // Ends the recording for both branches, before the DESCRIPTION, VERSION and ATTRIBUTES clauses,
  // which go into the statement but not into the text.
  EndLiteral(source);
  Statement->SetTokenConstant(RoutineText(IsFunction ? u"FUNCTION" : u"PROCEDURE", name->Name(), u" ", source));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"DESCRIPTION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"VERSION"));
  AddOwnedArgument(Statement, ParseOptionValueAfter(u"ATTRIBUTES"));
}

void TWYVExprParser::ParseFunctionDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  ParseRoutineDefinition(Statement, Options, true);
}

void TWYVExprParser::ParseProcedureDefinition(TWYVExprToken* Statement, TWYVParseOptions Options) {
  ParseRoutineDefinition(Statement, Options, false);
}

// ---- Stores ----------------------------------------------------------------------------------------------

void TWYVExprParser::ParseStoreDefinition(TWYVExprToken* Statement) {
  // [0] name, [1] local path, [2] address, [3] host, [4] port, [5] service,
  // [6] user, [7] password, [8] remote store, [9] signature, [10] ENCRYPTED,
  // [11] encryption password, [12] compression, [13] time-out, [14] ping,
  // [15] description, [16] attributes.
  std::array<TWYVTokenTreeOwner, 17> places;
  // The places are filled by index and attached only at the end, so the branches needn't add nils
  // for what they skip. A local store leaves [2] to [14] nil.
  places[0].reset(ParseStoreName());
  SkipKeyword(u"AS");
  if (AcceptKeyword(u"LOCAL")) {
    SkipKeyword(u"PATH");
    places[1].reset(ParseOptionValue());
  } else if (AcceptKeyword(u"REMOTE")) {
    // A remote store names its machine by ADDRESS or HOST, then its port by PORT or SERVICE; the
    // unused place of each pair stays nil.
    if (AcceptKeyword(u"ADDRESS")) {
      places[2].reset(ParseOptionValue());
    } else if (AcceptKeyword(u"HOST")) {
      places[3].reset(ParseOptionValue());
    } else {
      RaiseExpected(u"ADDRESS, HOST");
    }
    if (AcceptKeyword(u"PORT")) {
      places[4].reset(ParseOptionValue());
    } else if (AcceptKeyword(u"SERVICE")) {
      places[5].reset(ParseOptionValue());
    } else {
      RaiseExpected(u"PORT, SERVICE");
    }
    SkipKeyword(u"USER");
    places[6].reset(ParseUserName());
    SkipKeyword(u"PASSWORD");
    places[7].reset(ParseOptionValue());
    SkipKeyword(u"STORE");
    places[8].reset(ParseStoreName());
    places[9].reset(ParseOptionValueAfter(u"SIGNATURE"));
    places[10].reset(ParseMarker(u"ENCRYPTED"));
    bool withPassword = false;
    // WITH is tried only after ENCRYPTED. The password can also come from a separate ENCRYPTION
    // PASSWORD clause, with or without ENCRYPTED, and both forms fill [11].
    if (places[10] != nullptr && AcceptKeyword(u"WITH")) {
      SkipKeyword(u"PASSWORD");
      places[11].reset(ParseOptionValue());
      withPassword = true;
    }
    // The flag keeps a second password from replacing the first: after ENCRYPTED WITH PASSWORD, a
    // following ENCRYPTION is left unread.
    if (!withPassword && AcceptKeyword(u"ENCRYPTION")) {
      SkipKeyword(u"PASSWORD");
      places[11].reset(ParseOptionValue());
    }
    places[12].reset(ParseOptionValueAfter(u"COMPRESSION"));
    places[13].reset(ParseOptionValueAfter(u"TIMEOUT"));
    places[14].reset(ParseOptionValueAfter(u"PING"));
  } else {
    RaiseExpected(u"LOCAL, REMOTE");
  }
  places[15].reset(ParseOptionValueAfter(u"DESCRIPTION"));
  places[16].reset(ParseOptionValueAfter(u"ATTRIBUTES"));
  // Appends all 17 in order, so the statement must come in without arguments for the name to be at
  // [0].
  for (TWYVTokenTreeOwner& place : places) AddOwnedArgument(Statement, place.release());
}

}  // namespace wyv

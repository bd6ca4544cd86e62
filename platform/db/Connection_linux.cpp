#include "platform/db/Connection.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cstring>
#include <list>
#include <mutex>
#include <optional>

#include "platform/text/Utf8.h"

namespace platform::db {

namespace {

using Utf16 = std::basic_string<SQLWCHAR>;

// UTF-8 -> UTF-16; false on a byte sequence that is not UTF-8: text for the driver is never
// altered.
bool ToUtf16(std::string_view in, Utf16& out) {
  return platform::text::Utf8ToUtf16Into(in, out, platform::text::Malformed::Refuse);
}

// UTF-16 -> UTF-8; a lone surrogate becomes U+FFFD.
std::string ToUtf8(const SQLWCHAR* in, size_t length) {
  return platform::text::Utf16ToUtf8(in, length);
}

// The process's one ODBC environment (ODBC 3 behaviour), made on first use and kept.
SQLHENV Environment() {
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV{};
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

bool IsIntegerType(SQLSMALLINT t) {
  return t == SQL_INTEGER || t == SQL_SMALLINT || t == SQL_TINYINT || t == SQL_BIGINT ||
         t == SQL_BIT;
}
bool IsRealType(SQLSMALLINT t) { return t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE; }

// Owns a statement handle.
struct Statement {
  SQLHSTMT h = SQL_NULL_HSTMT;
  ~Statement() {
    if (h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

// The buffer of one bound parameter; it must stay put until the statement has run.
struct BoundParam {
  SQLBIGINT integer = 0;
  double real = 0;
  Utf16 wide;
  std::string narrow;
  SQLLEN indicator = 0;
};

}  // namespace

const char* DialectName(Dialect dialect) {
  switch (dialect) {
    case Dialect::SQLite:
      return "SQLite";
    case Dialect::PostgreSQL:
      return "PostgreSQL";
    case Dialect::MySQL:
      return "MySQL";
    case Dialect::Unknown:
      break;
  }
  return "Unknown";
}

namespace {
std::atomic<bool> g_dialectsUnknown{false};
}  // namespace

void TreatDialectsAsUnknownForTests(bool unknown) { g_dialectsUnknown = unknown; }

Dialect DialectFromDbmsName(std::string_view name) {
  auto contains = [&](std::string_view what) {
    if (what.size() > name.size()) return false;
    for (size_t i = 0; i + what.size() <= name.size(); ++i) {
      bool equal = true;
      for (size_t k = 0; k < what.size() && equal; ++k) {
        char c = name[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        equal = c == what[k];
      }
      if (equal) return true;
    }
    return false;
  };
  if (contains("sqlite")) return Dialect::SQLite;
  if (contains("postgres")) return Dialect::PostgreSQL;
  if (contains("mariadb") || contains("mysql")) return Dialect::MySQL;
  return Dialect::Unknown;
}

HRESULT HResultFromOdbc(int16_t sqlReturn, std::string_view s) {
  if (SQL_SUCCEEDED(sqlReturn) || sqlReturn == SQL_NO_DATA) return S_OK;
  if (sqlReturn == SQL_INVALID_HANDLE) return E_UNEXPECTED;
  if (s == "HY001") return E_OUTOFMEMORY;
  if (s == "28000") return E_ACCESSDENIED;  // invalid authorisation: wrong user or password
  if (s == "HYT00" || s == "HYT01" || s == "57014") return HRESULT_FROM_WIN32(ERROR_TIMEOUT);
  // ADO over ODBC reported every other driver error as E_FAIL with the driver's text.
  return E_FAIL;
}

struct Connection::Impl {
  // A statement kept prepared, by its text.
  struct Prepared {
    std::string sql;
    SQLHSTMT h;
  };
  static constexpr size_t kMostPrepared = 32;

  SQLHDBC dbc = SQL_NULL_HDBC;
  bool open = false;
  bool wide = true;  // UTF-16 entry points; false for drivers that speak UTF-8 (SQLite)
  uint32_t connectionTimeout = 15;
  uint32_t commandTimeout = 30;
  Dialect dialect = Dialect::Unknown;
  Dialect driver = Dialect::Unknown;  // as the driver reports it, whatever tests treat it as
  std::string dbmsName;
  Error lastError;
  bool keepPrepared = false;
  std::list<Prepared> prepared;  // most recently used first

  void FreePrepared() {
    for (const Prepared& statement : prepared) SQLFreeHandle(SQL_HANDLE_STMT, statement.h);
    prepared.clear();
  }

  // Whether a statement is kept prepared: on PostgreSQL every one with parameters (it refuses a
  // kept statement whose table changed its columns, see Execute); on MariaDB only those that
  // name each column they read (no "*"), since its driver keeps a prepared statement's result
  // columns from when it was prepared and would read a remade table's under the old names.
  bool Keeps(std::string_view sql, const Params& params) const {
    if (!keepPrepared || params.empty()) return false;
    return dialect == Dialect::PostgreSQL ||
           (dialect == Dialect::MySQL && sql.find('*') == std::string_view::npos);
  }

  // The kept statement of this text, moved to the front, its cursor closed and its values
  // unbound; else SQL_NULL_HSTMT.
  SQLHSTMT TakePrepared(std::string_view sql) {
    for (auto it = prepared.begin(); it != prepared.end(); ++it) {
      if (it->sql != sql) continue;
      prepared.splice(prepared.begin(), prepared, it);
      SQLFreeStmt(it->h, SQL_CLOSE);
      SQLFreeStmt(it->h, SQL_RESET_PARAMS);
      return it->h;
    }
    return SQL_NULL_HSTMT;
  }

  // Keeps a statement just prepared, releasing the least recently used beyond kMostPrepared.
  void KeepPrepared(std::string_view sql, SQLHSTMT h) {
    prepared.push_front({std::string(sql), h});
    if (prepared.size() > kMostPrepared) {
      SQLFreeHandle(SQL_HANDLE_STMT, prepared.back().h);
      prepared.pop_back();
    }
  }

  // Releases a kept statement that failed, so that the next use prepares it anew.
  void DropPrepared(SQLHSTMT h) {
    for (auto it = prepared.begin(); it != prepared.end(); ++it) {
      if (it->h != h) continue;
      SQLFreeHandle(SQL_HANDLE_STMT, h);
      prepared.erase(it);
      return;
    }
  }

  HRESULT Fail(SQLSMALLINT type, SQLHANDLE handle, SQLRETURN rc, const char* fallback) {
    lastError = Error{};
    for (SQLSMALLINT i = 1; handle != SQL_NULL_HANDLE && i <= 16; ++i) {
      SQLINTEGER native = 0;
      SQLSMALLINT length = 0;
      std::string state, text;
      if (wide) {
        SQLWCHAR w[6] = {};
        std::vector<SQLWCHAR> message(SQL_MAX_MESSAGE_LENGTH + 1);
        const SQLRETURN r = SQLGetDiagRecW(type, handle, i, w, &native, message.data(),
                                           static_cast<SQLSMALLINT>(message.size()), &length);
        if (!SQL_SUCCEEDED(r)) break;
        state = ToUtf8(w, 5);
        text = ToUtf8(message.data(), std::min<size_t>(length, message.size() - 1));
      } else {
        SQLCHAR c[6] = {};
        std::vector<SQLCHAR> message(SQL_MAX_MESSAGE_LENGTH * 4 + 1);
        const SQLRETURN r = SQLGetDiagRec(type, handle, i, c, &native, message.data(),
                                          static_cast<SQLSMALLINT>(message.size()), &length);
        if (!SQL_SUCCEEDED(r)) break;
        state.assign(reinterpret_cast<char*>(c), 5);
        text.assign(reinterpret_cast<char*>(message.data()),
                    std::min<size_t>(length, message.size() - 1));
      }
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      if (i == 1) {
        lastError.sqlState = state;
        lastError.nativeError = native;
        // SQLite's driver gives HY000 for every failure; its result code SQLITE_CONSTRAINT (19,
        // also in the low byte of an extended code) is an integrity constraint violation.
        if (driver == Dialect::SQLite && state == "HY000" && (native & 0xff) == 19)
          lastError.sqlState = "23000";
      }
      if (!lastError.description.empty()) lastError.description += "\n";
      lastError.description += text;
    }
    if (lastError.description.empty()) lastError.description = fallback;
    lastError.hr = HResultFromOdbc(rc, lastError.sqlState);
    if (lastError.hr == S_OK) lastError.hr = E_FAIL;
    lastError.dialect = driver;
    lastError.outcomeUnknown = LeavesOutcomeUnknown(lastError.Codes());
    return lastError.hr;
  }

  HRESULT FailWith(HRESULT hr, std::string description) {
    lastError = Error{};
    lastError.hr = hr;
    lastError.description = std::move(description);
    return hr;
  }

  // The column's name; its type and its size (the driver's column size) in *type and *size.
  std::string ColumnName(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT* type, size_t* size) {
    SQLSMALLINT length = 0, digits = 0, nullable = 0;
    SQLULEN columnSize = 0;
    std::string text;
    if (wide) {
      SQLWCHAR name[512] = {};
      if (!SQL_SUCCEEDED(SQLDescribeColW(st, column, name, 512, &length, type, &columnSize,
                                         &digits, &nullable)))
        columnSize = 0;
      text = ToUtf8(name, std::min<size_t>(length, 511));
    } else {
      SQLCHAR name[1024] = {};
      if (!SQL_SUCCEEDED(SQLDescribeCol(st, column, name, 1024, &length, type, &columnSize,
                                        &digits, &nullable)))
        columnSize = 0;
      text = std::string(reinterpret_cast<char*>(name), std::min<size_t>(length, 1023));
    }
    *size = static_cast<size_t>(columnSize);
    return text;
  }

  // Reads one field of the current row, in pieces when it is long.
  SQLRETURN ReadField(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT type, Value& out) {
    SQLLEN indicator = 0;
    if (IsIntegerType(type)) {
      SQLBIGINT v = 0;
      const SQLRETURN rc = SQLGetData(st, column, SQL_C_SBIGINT, &v, sizeof v, &indicator);
      if (!SQL_SUCCEEDED(rc)) return rc;
      out = indicator == SQL_NULL_DATA ? Value() : Value(static_cast<int64_t>(v));
      return SQL_SUCCESS;
    }
    if (IsRealType(type)) {
      double v = 0;
      const SQLRETURN rc = SQLGetData(st, column, SQL_C_DOUBLE, &v, sizeof v, &indicator);
      if (!SQL_SUCCEEDED(rc)) return rc;
      out = indicator == SQL_NULL_DATA ? Value() : Value(v);
      return SQL_SUCCESS;
    }
    // Everything else is read as text (decimals, dates, binary as the driver renders them).
    bool null = false;
    if (wide) {
      Utf16 text;
      const SQLRETURN rc = ReadText(st, column, SQL_C_WCHAR, text, null);
      if (!SQL_SUCCEEDED(rc)) return rc;
      out = null ? Value() : Value(ToUtf8(text.data(), text.size()));
      return SQL_SUCCESS;
    }
    std::string text;
    const SQLRETURN rc = ReadText(st, column, SQL_C_CHAR, text, null);
    if (!SQL_SUCCEEDED(rc)) return rc;
    out = null ? Value() : Value(std::move(text));
    return SQL_SUCCESS;
  }

  // A text field, read into the text's own storage: a first piece, then, once the driver told
  // the length left, the rest in one piece (where it does not, pieces that double). A driver may
  // cost what is left of the field for each piece it gives (the SQLite driver measures it
  // again): a value of megabytes read in pieces of a fixed size cost its length squared.
  template <typename Text>
  static SQLRETURN ReadText(SQLHSTMT st, SQLUSMALLINT column, SQLSMALLINT cType, Text& text,
                            bool& null) {
    using Unit = typename Text::value_type;
    constexpr size_t kUnknown = static_cast<size_t>(-1);
    size_t piece = 4096 / sizeof(Unit);
    size_t have = 0;
    for (;;) {
      text.resize(have + piece + 1);  // the driver ends each piece with a NUL
      SQLLEN indicator = 0;
      const SQLRETURN rc =
          SQLGetData(st, column, cType, text.data() + have,
                     static_cast<SQLLEN>((piece + 1) * sizeof(Unit)), &indicator);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return rc;
      if (indicator == SQL_NULL_DATA) {
        null = true;
        text.clear();
        return SQL_SUCCESS;
      }
      // What was left before this piece.
      const size_t left =
          indicator == SQL_NO_TOTAL ? kUnknown : static_cast<size_t>(indicator) / sizeof(Unit);
      const size_t got = std::min(left, piece);
      have += got;
      if (rc == SQL_SUCCESS || got == left) break;
      piece = left == kUnknown ? piece * 2 : left - got;
    }
    text.resize(have);
    return SQL_SUCCESS;
  }

  // Binds params, in order, to the statement's '?' markers; bound holds one buffer each.
  HRESULT BindParams(SQLHSTMT st, const Params& params, std::vector<BoundParam>& bound) {
    for (size_t i = 0; i < params.size(); ++i) {
      BoundParam& b = bound[i];
      const Value& v = params[i];
      const auto number = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc = SQL_SUCCESS;
      switch (v.GetKind()) {
        case Value::Kind::Null:
          b.indicator = SQL_NULL_DATA;
          rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr,
                                0, &b.indicator);
          break;
        case Value::Kind::Integer: {
          b.integer = *v.ToInteger();
          const bool small = b.integer >= INT32_MIN && b.integer <= INT32_MAX;
          rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_SBIGINT,
                                small ? SQL_INTEGER : SQL_BIGINT, 0, 0, &b.integer, 0, nullptr);
          break;
        }
        case Value::Kind::Real:
          b.real = *v.ToReal();
          rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0,
                                &b.real, 0, nullptr);
          break;
        case Value::Kind::Text: {
          const std::string text = *v.ToText();
          if (wide) {
            if (!ToUtf16(text, b.wide)) {
              return FailWith(E_INVALIDARG,
                              "Parameter " + std::to_string(number) + " is not UTF-8 text");
            }
            b.indicator = static_cast<SQLLEN>(b.wide.size() * sizeof(SQLWCHAR));
            const SQLULEN size = std::max<size_t>(b.wide.size(), 1);
            rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_WCHAR,
                                  size > 4000 ? SQL_WLONGVARCHAR : SQL_WVARCHAR, size, 0,
                                  b.wide.data(), b.indicator, &b.indicator);
          } else {
            b.narrow = text;
            b.indicator = static_cast<SQLLEN>(b.narrow.size());
            const SQLULEN size = std::max<size_t>(b.narrow.size(), 1);
            rc = SQLBindParameter(st, number, SQL_PARAM_INPUT, SQL_C_CHAR,
                                  size > 8000 ? SQL_LONGVARCHAR : SQL_VARCHAR, size, 0,
                                  b.narrow.data(), b.indicator, &b.indicator);
          }
          break;
        }
      }
      if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, st, rc, "Could not bind a parameter");
    }
    return S_OK;
  }

  // Hands the statement's text to a driver entry point that takes it (SQLExecDirect,
  // SQLPrepare), in the form the driver speaks; *rc is the driver's answer.
  HRESULT PassText(SQLHSTMT st, std::string_view sql,
                   SQLRETURN (*wideCall)(SQLHSTMT, SQLWCHAR*, SQLINTEGER),
                   SQLRETURN (*narrowCall)(SQLHSTMT, SQLCHAR*, SQLINTEGER), SQLRETURN* rc) {
    if (wide) {
      Utf16 text;
      if (!ToUtf16(sql, text)) return FailWith(E_INVALIDARG, "The statement is not UTF-8 text");
      *rc = wideCall(st, text.data(), static_cast<SQLINTEGER>(text.size()));
    } else {
      std::string text(sql);
      *rc = narrowCall(st, reinterpret_cast<SQLCHAR*>(text.data()),
                       static_cast<SQLINTEGER>(text.size()));
    }
    return S_OK;
  }

  // The end of a statement's run; *matchedNothing for SQL_NO_DATA, a searched UPDATE or DELETE
  // that matched no row.
  HRESULT Ran(SQLHSTMT st, SQLRETURN rc, bool* matchedNothing) {
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      return Fail(SQL_HANDLE_STMT, st, rc, "The statement failed");
    }
    *matchedNothing = rc == SQL_NO_DATA;
    return S_OK;
  }

  HRESULT Prepare(SQLHSTMT st, std::string_view sql) {
    SQLRETURN rc = SQL_SUCCESS;
    if (HRESULT hr = PassText(st, sql, SQLPrepareW, SQLPrepare, &rc); FAILED(hr)) return hr;
    return SQL_SUCCEEDED(rc) ? S_OK : Fail(SQL_HANDLE_STMT, st, rc, "The statement failed");
  }

  // Runs a prepared statement, as Run.
  HRESULT RunPrepared(SQLHSTMT st, bool* matchedNothing) {
    return Ran(st, SQLExecute(st), matchedNothing);
  }

  // Runs the statement.
  HRESULT Run(SQLHSTMT st, std::string_view sql, bool* matchedNothing) {
    SQLRETURN rc = SQL_SUCCESS;
    if (HRESULT hr = PassText(st, sql, SQLExecDirectW, SQLExecDirect, &rc); FAILED(hr)) return hr;
    return Ran(st, rc, matchedNothing);
  }

  // Reads every row of a statement that returned columns into *records.
  HRESULT FetchRows(SQLHSTMT st, SQLSMALLINT columns, std::unique_ptr<Recordset>* records) {
    std::vector<std::string> names;
    std::vector<SQLSMALLINT> types(static_cast<size_t>(columns));
    std::vector<size_t> widths(static_cast<size_t>(columns));
    for (SQLSMALLINT c = 1; c <= columns; ++c) {
      names.push_back(
          ColumnName(st, static_cast<SQLUSMALLINT>(c), &types[c - 1], &widths[c - 1]));
    }
    std::vector<std::vector<Value>> rows;
    for (;;) {
      SQLRETURN rc = SQLFetch(st);
      if (rc == SQL_NO_DATA) break;
      if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, st, rc, "Could not fetch a row");
      std::vector<Value> row(static_cast<size_t>(columns));
      for (SQLSMALLINT c = 1; c <= columns; ++c) {
        rc = ReadField(st, static_cast<SQLUSMALLINT>(c), types[c - 1], row[c - 1]);
        if (!SQL_SUCCEEDED(rc)) return Fail(SQL_HANDLE_STMT, st, rc, "Could not read a field");
      }
      rows.push_back(std::move(row));
    }
    *records = std::make_unique<Recordset>(std::move(names), std::move(rows), std::move(widths));
    lastError = Error{};
    return S_OK;
  }
};

Connection::Connection() : m_impl(std::make_unique<Impl>()) {}

Connection::~Connection() { Close(); }

bool Connection::IsOpen() const { return m_impl->open; }
Dialect Connection::GetDialect() const { return m_impl->dialect; }
const std::string& Connection::DbmsName() const { return m_impl->dbmsName; }
const Error& Connection::LastError() const { return m_impl->lastError; }
void Connection::SetConnectionTimeout(uint32_t seconds) { m_impl->connectionTimeout = seconds; }
void Connection::SetCommandTimeout(uint32_t seconds) { m_impl->commandTimeout = seconds; }

HRESULT Connection::Open(const std::string& dsn, const std::string& user,
                         const std::string& password) {
  Impl& d = *m_impl;
  if (d.open) return d.FailWith(E_UNEXPECTED, "The connection is already open");
  const SQLHENV env = Environment();
  if (env == SQLHENV{}) return d.FailWith(E_FAIL, "Could not allocate the ODBC environment");
  Utf16 wDsn, wUser, wPassword;
  if (!ToUtf16(dsn, wDsn) || !ToUtf16(user, wUser) || !ToUtf16(password, wPassword)) {
    return d.FailWith(E_INVALIDARG, "Data source name, user name or password is not UTF-8");
  }
  SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_DBC, env, &d.dbc);
  if (!SQL_SUCCEEDED(rc)) {
    d.dbc = SQL_NULL_HDBC;
    d.wide = true;
    return d.Fail(SQL_HANDLE_ENV, env, rc, "Could not allocate an ODBC connection");
  }
  SQLSetConnectAttr(d.dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(d.connectionTimeout)), 0);
  // The Unicode entry point: the driver manager passes the strings to Unicode drivers as they
  // are and converts them for the others (SQLite ignores user and password).
  d.wide = true;
  rc = SQLConnectW(d.dbc, wDsn.data(), static_cast<SQLSMALLINT>(wDsn.size()), wUser.data(),
                   static_cast<SQLSMALLINT>(wUser.size()), wPassword.data(),
                   static_cast<SQLSMALLINT>(wPassword.size()));
  if (!SQL_SUCCEEDED(rc)) {
    const HRESULT hr = d.Fail(SQL_HANDLE_DBC, d.dbc, rc, "Could not connect to the data source");
    d.lastError.outcomeUnknown = false;
    SQLFreeHandle(SQL_HANDLE_DBC, d.dbc);
    d.dbc = SQL_NULL_HDBC;
    return hr;
  }
  SQLCHAR name[256] = {};
  SQLSMALLINT length = 0;
  SQLGetInfo(d.dbc, SQL_DBMS_NAME, name, sizeof name, &length);
  d.dbmsName.assign(reinterpret_cast<char*>(name), std::min<size_t>(length, sizeof name - 1));
  d.dialect = d.driver = DialectFromDbmsName(d.dbmsName);
  // The SQLite driver has no Unicode entry points and keeps text as UTF-8: talk UTF-8 to it,
  // so the driver manager's own conversion (UCS-2, the process locale) never touches the text.
  d.wide = d.dialect != Dialect::SQLite;
  if (g_dialectsUnknown) d.dialect = Dialect::Unknown;
  d.open = true;
  d.lastError = Error{};
  return S_OK;
}

void Connection::Close() {
  Impl& d = *m_impl;
  d.FreePrepared();
  if (d.dbc == SQL_NULL_HDBC) return;
  if (d.open) {
    // A statement left in a transaction by a driver that does not autocommit is rolled back.
    SQLEndTran(SQL_HANDLE_DBC, d.dbc, SQL_ROLLBACK);
    SQLDisconnect(d.dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, d.dbc);
  d.dbc = SQL_NULL_HDBC;
  d.open = false;
  d.dialect = d.driver = Dialect::Unknown;
  d.dbmsName.clear();
}

void Connection::KeepStatementsPrepared(bool keep) {
  m_impl->keepPrepared = keep;
  if (!keep) m_impl->FreePrepared();
}

HRESULT Connection::Execute(std::string_view sql, const Params& params, int64_t* recordsAffected,
                            std::unique_ptr<Recordset>* records) {
  Impl& d = *m_impl;
  if (records) records->reset();
  if (!d.open) return d.FailWith(E_FAIL, "Operation is not allowed when the object is closed");
  // A statement kept prepared stays with the connection; any other is released on return.
  const bool keep = d.Keeps(sql, params);
  Statement owned;
  SQLHSTMT st = keep ? d.TakePrepared(sql) : SQL_NULL_HSTMT;
  const bool kept = st != SQL_NULL_HSTMT;
  if (!kept) {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, d.dbc, &owned.h);
    if (!SQL_SUCCEEDED(rc)) {
      owned.h = SQL_NULL_HSTMT;
      return d.Fail(SQL_HANDLE_DBC, d.dbc, rc, "Could not allocate an ODBC statement");
    }
    st = owned.h;
  }

  if (d.dialect != Dialect::SQLite) {
    // Drivers that cannot time statements out ignore this (the result is not checked).
    SQLSetStmtAttr(st, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(d.commandTimeout)), 0);
  }

  // Sized once: the driver keeps the addresses of the buffers until the statement has run.
  std::vector<BoundParam> bound(params.size());
  bool matchedNothing = false;
  HRESULT hr = S_OK;
  if (keep && !kept) hr = d.Prepare(st, sql);
  if (SUCCEEDED(hr)) hr = d.BindParams(st, params, bound);
  if (SUCCEEDED(hr))
    hr = keep ? d.RunPrepared(st, &matchedNothing) : d.Run(st, sql, &matchedNothing);
  if (FAILED(hr)) {
    if (!kept) return hr;
    d.DropPrepared(st);
    // PostgreSQL refuses a kept statement whose table was made again with other columns
    // ("cached plan must not change result type") before running it: prepared anew, it runs.
    if (d.lastError.sqlState != "0A000") return hr;
    return Execute(sql, params, recordsAffected, records);
  }
  if (keep && !kept) {
    d.KeepPrepared(sql, owned.h);
    owned.h = SQL_NULL_HSTMT;
  }

  SQLSMALLINT columns = 0;
  if (!matchedNothing) SQLNumResultCols(st, &columns);
  if (columns == 0) {
    SQLLEN count = 0;
    if (!matchedNothing && !SQL_SUCCEEDED(SQLRowCount(st, &count))) count = -1;
    if (recordsAffected) *recordsAffected = count;
    if (keep) SQLFreeStmt(st, SQL_CLOSE);
    d.lastError = Error{};
    return S_OK;
  }
  if (recordsAffected) *recordsAffected = -1;
  if (records == nullptr) {
    if (keep) SQLFreeStmt(st, SQL_CLOSE);
    d.lastError = Error{};
    return S_OK;
  }
  hr = d.FetchRows(st, columns, records);
  if (keep) SQLFreeStmt(st, SQL_CLOSE);
  if (FAILED(hr) && keep) d.DropPrepared(st);
  return hr;
}

}  // namespace platform::db

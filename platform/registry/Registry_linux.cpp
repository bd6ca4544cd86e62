/*
 * Keeps a Windows-style registry in a SQLite file and answers its calls with Win32 codes. A call
 * that works on names folds and checks them first, then resolves its handle to a store and a key
 * id, takes that store's mutex, connects if needed and runs cached SQL statements. Writes go
 * through an immediate transaction, so other processes see a whole change or none of it. The hive
 * constants follow the current store, while an opened handle stays with the store it came from.
 * Each thread has its own error text, which the next call on that thread replaces.
 */
#include "platform/registry/Registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/paths/Paths.h"
#include "platform/registry/KeyNames.h"
#include "platform/registry/Secrets.h"

namespace platform::registry {

// A store file with its one connection. Every operation holds mu for its whole run, so the
// connection never carries two threads' transactions at once.
struct Store {
  // Guards db, writable and statements. The path is set before the store is handed out and does
  // not change afterwards, so it is read without the lock.
  std::mutex mu;
  std::string path;
  // Null until Connect has fully succeeded; a failed attempt sets it back to null.
  sqlite3* db = nullptr;
  bool writable = false;
  // Lookups compare the pointer, not the text, so the SQL must have static storage. The same text
  // written at two places may take two entries.
  std::map<const char*, sqlite3_stmt*> statements;  // keyed by the SQL literal

  ~Store() {
    // Statements go before the connection: sqlite3_close_v2 keeps a connection alive as long as
    // one of its statements is not finalized.
    for (auto& [sql, stmt] : statements) sqlite3_finalize(stmt);
    if (db != nullptr) sqlite3_close_v2(db);
  }
};

// What an HKEY other than a hive constant points to. OpenOrCreate allocates it and CloseKey frees
// it; the shared store keeps the connection alive even after SetStorePath has moved on.
struct KeyHandle {
  std::shared_ptr<Store> store;
  // The row in keys. AUTOINCREMENT does not hand out a used id again, so a handle on a deleted key
  // cannot end up on a key made later.
  int64_t id;
  // The rights asked for at opening. They bind this handle only and say nothing about whether the
  // file can be written.
  REGSAM access;
  HKEY hive;  // where the key lies (see KeyLocation)
  // The folded names from the hive down to this key, empty for the hive itself; the secret rules
  // are looked up by them.
  std::vector<std::string> folds;
};

}  // namespace platform::registry

// Distinct non-pointer values, as on Windows; they never reach KeyHandle members.
const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000});
const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002});

namespace platform::registry {
namespace {

// How long SQLite retries while another process holds the lock; after that the call ends as
// ERROR_SHARING_VIOLATION. The waiting thread holds Store::mu, so the other threads using this
// store wait with it.
constexpr int kBusyTimeoutMs = 5000;
// The store's mode: the owner (the service user) and the file's group (the administrators) write
// it, everyone reads it. SQLite gives the -wal and -shm files the database file's mode.
constexpr mode_t kStoreMode = 0664;
// Must equal the user_version that kSchema sets at its end, or Connect would take a store it has
// just made for an old or a newer one.
constexpr int kSchemaVersion = 1;
// The ids of the two hive rows that kSchema inserts. They must agree with it, because Resolve uses
// them without a lookup.
constexpr int64_t kHklmId = 1;
constexpr int64_t kHkcrId = 2;

// Set by Fail and cleared by Ok, so it has to be read before the same thread makes another
// registry call.
thread_local std::string t_lastError;

// Guards the two variables below. It is released before a Store::mu is taken, so the two locks are
// not held together.
std::mutex g_currentMu;
std::string g_storePath;  // empty: the default
// The store behind the hive constants; null before the first use and after each SetStorePath.
std::shared_ptr<Store> g_current;

// Returns the code it was given, so that a failure is recorded and returned in one expression.
DWORD Fail(DWORD code, std::string text) {
  t_lastError = std::move(text);
  return code;
}

DWORD Ok() {
  t_lastError.clear();
  return ERROR_SUCCESS;
}

// The one place where SQLite results become Win32 codes.
DWORD MapSqlite(sqlite3* db, int rc) {
  // sqlite3_errmsg describes the latest call on the connection, so this must run before anything
  // else uses db. Without a connection the general text for rc has to do.
  std::string text = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  // Extended codes keep the primary code in the low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
  // 0xFF is 5, SQLITE_BUSY.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return Ok();
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return Fail(ERROR_ACCESS_DENIED, text);
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Fail(ERROR_SHARING_VIOLATION, text);
    case SQLITE_NOMEM:
      return Fail(ERROR_NOT_ENOUGH_MEMORY, text);
    case SQLITE_CANTOPEN:
      return Fail(ERROR_FILE_NOT_FOUND, text);
    default:  // SQLITE_IOERR, SQLITE_FULL, SQLITE_CORRUPT, SQLITE_NOTADB ...
      return Fail(ERROR_GEN_FAILURE, text);
  }
}

// --- store -------------------------------------------------------------------------------

const char kSchema[] =
    "CREATE TABLE IF NOT EXISTS keys("
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  parent INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  UNIQUE(parent, fold));"
    "CREATE TABLE IF NOT EXISTS vals("
    "  key INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  fold TEXT NOT NULL,"
    "  data TEXT NOT NULL,"
    "  PRIMARY KEY(key, fold)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(id, parent, name, fold) VALUES"
    "  (1, 0, 'HKEY_LOCAL_MACHINE', 'HKEY_LOCAL_MACHINE'),"
    "  (2, 0, 'HKEY_CLASSES_ROOT', 'HKEY_CLASSES_ROOT');"
    "PRAGMA user_version = 1;";

// Runs one or several statements whose rows nobody needs. SQLite's own copy of the message is
// freed at once, because MapSqlite reads the text from the connection.
DWORD Exec(Store& s, const char* sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(s.db, sql, nullptr, nullptr, &err);
  sqlite3_free(err);
  return rc == SQLITE_OK ? Ok() : MapSqlite(s.db, rc);
}

// Answers 0 for a new, empty file and -1 when the version cannot be read. SQLite opens files
// lazily, so a file that is not a database shows up here and not at the open.
int SchemaVersion(Store& s) {
  sqlite3_stmt* st = nullptr;
  int version = -1;
  if (sqlite3_prepare_v2(s.db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    version = sqlite3_column_int(st, 0);
  }
  sqlite3_finalize(st);
  return version;
}

// Opens the connection on first use; a store that could not be opened is tried again on the
// next call, so that a file created later is found.
DWORD Connect(Store& s) {
  // The caller must hold s.mu. Once connected, a store stays connected until it is destroyed.
  if (s.db != nullptr) return Ok();
  std::error_code ec;
  // Remembered for the error path below, where a file that was missing from the start is told
  // apart from one that exists but will not open.
  const bool exists = std::filesystem::exists(s.path, ec);
  if (!exists) {
    const auto parent = std::filesystem::path(s.path).parent_path();
    if (!parent.empty()) (void)platform::paths::EnsureDir(parent.string());
  }
  if (!exists) {
    // Created here rather than by SQLite, whose new files get 0644 and so would its side files.
    // A failure is left to the open below, which reports it.
    const int fd =
        ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kStoreMode);
    // With O_EXCL the open fails if another process made the file since the check; its mode is
    // then left alone and SQLite opens that file. The fchmod matters because a umask of 022 would
    // turn 0664 into 0644.
    if (fd >= 0) {
      (void)::fchmod(fd, kStoreMode);  // past the umask
      ::close(fd);
    }
  }
  sqlite3* db = nullptr;
  // READWRITE silently gives a read-only connection when the file is write-protected.
  int rc =
      sqlite3_open_v2(s.path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a connection object even when the open fails. Its message must be
    // read before it is closed.
    const DWORD result = MapSqlite(db, rc);
    sqlite3_close_v2(db);
    // A store that is missing and cannot be created holds no keys.
    return exists ? result
                  : Fail(ERROR_FILE_NOT_FOUND, "registry store " + s.path + " does not exist");
  }
  s.db = db;
  s.writable = sqlite3_db_readonly(db, "main") == 0;
  // Set before the version is read, so that this first access to the file already waits for a
  // lock.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  DWORD result = ERROR_SUCCESS;
  if (s.writable) {
    // Keep the -wal and -shm files after the last writer closes: a reader that may not create
    // files in the folder can open a WAL store only when they exist.
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
  }
  // Four outcomes: -1 is a read failure, 0 a store still to be set up, 1 a store ready for use,
  // and 2 or more a format this code must not touch.
  const int version = SchemaVersion(s);
  if (version < 0) {
    result = MapSqlite(db, sqlite3_errcode(db));
  } else if (version > kSchemaVersion) {
    result = Fail(ERROR_GEN_FAILURE, "registry store " + s.path + " has a newer format");
  } else if (version < kSchemaVersion && !s.writable) {
    // A reader cannot create the tables, so it treats the empty file like a missing one.
    result = Fail(ERROR_FILE_NOT_FOUND, "registry store " + s.path + " is empty");
  } else if (version < kSchemaVersion) {
    // The journal mode comes before BEGIN, since SQLite cannot switch to WAL inside a transaction.
    // If two processes both read version 0, BEGIN IMMEDIATE makes them take turns, and the second
    // one's IF NOT EXISTS and OR IGNORE change nothing.
    result = Exec(s, "PRAGMA journal_mode = WAL");
    if (result == ERROR_SUCCESS) result = Exec(s, "BEGIN IMMEDIATE");
    if (result == ERROR_SUCCESS) {
      result = Exec(s, kSchema);
      if (result == ERROR_SUCCESS) {
        // The version number is committed together with the tables and hive rows, so version 1
        // means that all of them are there.
        result = Exec(s, "COMMIT");
      } else {
        (void)Exec(s, "ROLLBACK");
      }
    }
  }
  // A connection that is only half set up is dropped, which also ends a transaction still open on
  // it. With db null again, the next call starts from the beginning.
  if (result != ERROR_SUCCESS) {
    for (auto& [sql, stmt] : s.statements) sqlite3_finalize(stmt);
    s.statements.clear();
    sqlite3_close_v2(db);
    s.db = nullptr;
    return result;
  }
  return Ok();
}

// Makes the store object but does not touch the file, which waits for Connect. Everyone gets the
// same object until SetStorePath, so all its users share one mutex, and Apply can compare stores
// by pointer.
std::shared_ptr<Store> CurrentStore() {
  std::lock_guard lock(g_currentMu);
  if (!g_current) {
    g_current = std::make_shared<Store>();
    g_current->path =
        g_storePath.empty() ? platform::paths::StateDir() + "/registry.db" : g_storePath;
  }
  return g_current;
}

// Has to be asked before an HKEY is dereferenced, because the hive constants are plain numbers and
// not addresses.
bool IsPredefined(HKEY key) { return key == HKEY_LOCAL_MACHINE || key == HKEY_CLASSES_ROOT; }

// A statement of the store, prepared once; reset and unbound for reuse.
class Stmt {
 public:
  // Needs a connected store and its lock. If preparing fails, m_st stays null, Bind does nothing
  // and Step returns the saved code, so callers check the result of Step alone. Two live objects
  // for one literal would share a single statement, so the first must end before the second
  // begins.
  Stmt(Store& s, const char* sql) : m_store(s) {
    auto it = s.statements.find(sql);
    if (it == s.statements.end()) {
      sqlite3_stmt* st = nullptr;
      m_rc = sqlite3_prepare_v3(s.db, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
      if (m_rc != SQLITE_OK) return;
      it = s.statements.emplace(sql, st).first;
    }
    m_st = it->second;
  }
  // A SELECT stopped at its first row keeps its read transaction open until it is reset, and later
  // calls on the connection would go on seeing the old state.
  ~Stmt() {
    if (m_st != nullptr) {
      sqlite3_reset(m_st);
      sqlite3_clear_bindings(m_st);
    }
  }
  Stmt& Bind(int i, int64_t v) {
    if (m_st != nullptr) sqlite3_bind_int64(m_st, i, v);
    return *this;
  }
  // SQLITE_TRANSIENT makes SQLite copy the text, so v may be a temporary. An empty string is bound
  // as empty text and not as NULL, which the NOT NULL columns need for the value with the empty
  // name.
  Stmt& Bind(int i, const std::string& v) {
    if (m_st != nullptr)
      sqlite3_bind_text(m_st, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return m_st == nullptr ? m_rc : (m_rc = sqlite3_step(m_st)); }
  // Int and Text may be used only after Step has returned SQLITE_ROW.
  int64_t Int(int col) const { return sqlite3_column_int64(m_st, col); }
  std::string Text(int col) const {
    // The text is fetched before its byte count, so that the count is that of the UTF-8 form.
    // Using the count keeps the whole length without relying on a terminator.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_st, col));
    return p == nullptr ? std::string() : std::string(p, sqlite3_column_bytes(m_st, col));
  }
  // For use straight after a Step that failed, while the connection still holds that step's
  // message. After SQLITE_ROW or SQLITE_DONE it would answer success.
  DWORD Error() const { return MapSqlite(m_store.db, m_rc); }

 private:
  Store& m_store;
  sqlite3_stmt* m_st = nullptr;
  int m_rc = SQLITE_OK;
};

// A write transaction; rolled back unless committed.
class WriteTxn {
 public:
  // IMMEDIATE takes the write lock at the start, so waiting for another process happens here. A
  // transaction that began as a reader could still fail at its first write, after its checks had
  // passed.
  explicit WriteTxn(Store& s) : m_store(s) { m_result = Exec(s, "BEGIN IMMEDIATE"); }
  ~WriteTxn() {
    // This covers every early return after a successful BEGIN. If BEGIN failed there is nothing to
    // roll back.
    if (m_result == ERROR_SUCCESS && !m_done) (void)Exec(m_store, "ROLLBACK");
  }
  DWORD Begun() const { return m_result; }
  DWORD Commit() {
    // Set first, so that the destructor does not roll back a second time.
    m_done = true;
    const DWORD r = Exec(m_store, "COMMIT");
    // A COMMIT that fails can leave the transaction open, and the next BEGIN on this shared
    // connection would then fail too.
    if (r != ERROR_SUCCESS) (void)Exec(m_store, "ROLLBACK");
    return r;
  }

 private:
  Store& m_store;
  DWORD m_result;
  bool m_done = false;
};

// A handle resolved for one call: the store (locked by the caller) and the key id.
struct Target {
  // A copy of what the handle holds. The shared pointer keeps the store, and the mutex locked in
  // it, alive until the call ends.
  std::shared_ptr<Store> store;
  int64_t id = 0;
  REGSAM access = 0;
  HKEY hive = nullptr;
  std::vector<std::string> folds;
};

// Fills the target without locking or opening the store, so it also serves callers that need only
// the key's location.
DWORD Resolve(HKEY key, Target* t) {
  if (key == nullptr) return Fail(ERROR_INVALID_HANDLE, "no key handle");
  if (IsPredefined(key)) {
    t->store = CurrentStore();
    t->id = key == HKEY_LOCAL_MACHINE ? kHklmId : kHkcrId;
    // A hive constant carries every right; whether the file itself can be written is checked later
    // by RequireWritable.
    t->access = KEY_ALL_ACCESS;
    t->hive = key;
    t->folds.clear();
  } else {
    t->store = key->store;
    t->id = key->id;
    t->access = key->access;
    t->hive = key->hive;
    t->folds = key->folds;
  }
  return Ok();
}

// Tells a deleted key from one that is merely empty, which the vals table alone cannot show.
DWORD KeyExists(Store& s, int64_t id) {
  Stmt q(s, "SELECT 1 FROM keys WHERE id = ?1");
  q.Bind(1, id);
  const int rc = q.Step();
  if (rc == SQLITE_ROW) return Ok();
  if (rc == SQLITE_DONE) return Fail(ERROR_KEY_DELETED, "the key was deleted");
  return q.Error();
}

// Finds (and with create, makes) the key at path below id. created tells whether the last
// component was new.
DWORD Walk(Store& s, int64_t id, const std::vector<Component>& path, bool create, int64_t* result,
           bool* created) {
  // Follows the last component only: for A\B with A present and B missing it ends true. An empty
  // path skips the loop and answers the starting id with false.
  bool made = false;
  for (const auto& c : path) {
    // Lives for one round of the loop, so the shared statement is reset before the next component
    // needs it.
    Stmt find(s, "SELECT id FROM keys WHERE parent = ?1 AND fold = ?2");
    find.Bind(1, id).Bind(2, c.fold);
    const int rc = find.Step();
    if (rc == SQLITE_ROW) {
      id = find.Int(0);
      made = false;
      continue;
    }
    if (rc != SQLITE_DONE) return find.Error();
    if (!create) return Fail(ERROR_FILE_NOT_FOUND, "no key named " + c.name);
    // The name is kept as written here and found by its fold afterwards. Callers that create must
    // hold a WriteTxn, or the parents already inserted would remain when a later component fails.
    Stmt ins(s, "INSERT INTO keys(parent, name, fold) VALUES(?1, ?2, ?3)");
    ins.Bind(1, id).Bind(2, c.name).Bind(3, c.fold);
    if (ins.Step() != SQLITE_DONE) return ins.Error();
    // This is the row just inserted, because the id is counted per connection and the store's lock
    // keeps other threads out.
    id = sqlite3_last_insert_rowid(s.db);
    made = true;
  }
  *result = id;
  if (created != nullptr) *created = made;
  return Ok();
}

// Values go first: the tree is found through the parent links in keys, so once those rows were
// gone nothing would lead to the values below. The recursion ends because a key is only ever
// inserted under an existing one, which rules out cycles.
DWORD DeleteKeyTree(Store& s, int64_t id, bool includeRoot) {
  Stmt vals(s,
            "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
            "SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
            "DELETE FROM vals WHERE key IN (SELECT id FROM t)");
  vals.Bind(1, id);
  if (vals.Step() != SQLITE_DONE) return vals.Error();
  Stmt keys(s,
            "WITH RECURSIVE t(id) AS (SELECT ?1 UNION ALL "
            "SELECT k.id FROM keys k JOIN t ON k.parent = t.id) "
            "DELETE FROM keys WHERE id IN (SELECT id FROM t) AND (?2 OR id <> ?1)");
  // With includeRoot false, ?2 is 0 and id <> ?1 spares the starting key, whose values are already
  // deleted by then.
  keys.Bind(1, id).Bind(2, includeRoot ? 1 : 0);
  if (keys.Step() != SQLITE_DONE) return keys.Error();
  return Ok();
}

// Expects data already in its stored form. On a conflict only the data changes, so setting "v"
// after "V" keeps the name "V".
DWORD SetValueIn(Store& s, int64_t id, const std::string& name, const std::string& fold,
                 const std::string& data) {
  Stmt up(s,
          "INSERT INTO vals(key, name, fold, data) VALUES(?1, ?2, ?3, ?4) "
          "ON CONFLICT(key, fold) DO UPDATE SET data = excluded.data");
  up.Bind(1, id).Bind(2, name).Bind(3, fold).Bind(4, data);
  return up.Step() == SQLITE_DONE ? Ok() : up.Error();
}

bool CanWrite(REGSAM access) { return (access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) != 0; }

// Meaningful only after Connect, which sets writable.
DWORD RequireWritable(const Store& s) {
  if (!s.writable) return Fail(ERROR_ACCESS_DENIED, "registry store " + s.path + " is read-only");
  return Ok();
}

DWORD BadName(const std::string& what) {
  return Fail(ERROR_INVALID_PARAMETER, what + " is not UTF-8 text of an allowed length");
}

// Read accepts any handle, SetValue asks for exactly that right, and Write is content with either
// of the two write rights.
enum class Need { Read, SetValue, Write };

// Runs body(store, key id) under the store's lock on a connected store. Writes run inside one
// transaction, committed when body succeeds, on a key that must still exist; reads check that
// only on a miss (see NotFound).
template <typename F>
DWORD OnKey(HKEY key, Need need, F&& body) {
  Target t;
  if (DWORD r = Resolve(key, &t); r != ERROR_SUCCESS) return r;
  const bool allowed =
      need == Need::Read ||
      (need == Need::SetValue ? (t.access & KEY_SET_VALUE) != 0 : CanWrite(t.access));
  // Checked before the lock and Connect, so a refused call neither waits nor creates a store file.
  if (!allowed) return Fail(ERROR_ACCESS_DENIED, "key opened read-only");
  std::lock_guard lock(t.store->mu);
  Store& s = *t.store;
  if (DWORD r = Connect(s); r != ERROR_SUCCESS) return r;
  // Body runs with the mutex held and must not call OnKey or another public operation on the same
  // store, because std::mutex is not recursive.
  if (need == Need::Read) return body(s, t.id);
  if (DWORD r = RequireWritable(s); r != ERROR_SUCCESS) return r;
  // Declared after the lock and so destroyed before it: the rollback still runs under the mutex.
  WriteTxn txn(s);
  if (DWORD r = txn.Begun(); r != ERROR_SUCCESS) return r;
  // Checked inside the transaction, so no other process can delete the key between this check and
  // the write.
  if (DWORD r = KeyExists(s, t.id); r != ERROR_SUCCESS) return r;
  if (DWORD r = body(s, t.id); r != ERROR_SUCCESS) return r;
  return txn.Commit();
}

// The answer of a read that found nothing: ERROR_KEY_DELETED when the key itself is gone.
DWORD NotFound(Store& s, int64_t id, const std::string& text, DWORD code = ERROR_FILE_NOT_FOUND) {
  // Deleting a key removes its values too, so without this check a stale handle would look like
  // one on an empty key.
  if (DWORD r = KeyExists(s, id); r != ERROR_SUCCESS) return r;
  return Fail(code, text);
}

// Looks the path up without a write lock first and opens a transaction only when something must be
// created. On failure the result stays null and created is left alone.
DWORD OpenOrCreate(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result, bool create,
                   bool* created) {
  if (result == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no result pointer");
  *result = nullptr;
  const auto path = SplitPath(subKey);
  if (!path) return BadName("key path \"" + subKey + "\"");
  Target t;
  if (DWORD r = Resolve(parent, &t); r != ERROR_SUCCESS) return r;
  std::lock_guard lock(t.store->mu);
  Store& s = *t.store;
  if (DWORD r = Connect(s); r != ERROR_SUCCESS) {
    // A missing store holds no key; one that cannot be created cannot be written either.
    return create && r == ERROR_FILE_NOT_FOUND ? Fail(ERROR_ACCESS_DENIED, LastErrorText()) : r;
  }
  if (CanWrite(access)) {
    // A handle with write rights is refused here on a read-only store, even when the key exists.
    if (DWORD r = RequireWritable(s); r != ERROR_SUCCESS) return r;
  }
  if (DWORD r = KeyExists(s, t.id); r != ERROR_SUCCESS) return r;
  int64_t id = 0;
  bool made = false;
  // Opening an existing key takes no write lock, whatever the access asked for.
  DWORD r = Walk(s, t.id, *path, false, &id, nullptr);
  if (r == ERROR_FILE_NOT_FOUND && create) {
    // Creating needs the parent's right and a writable file, whatever access the new handle asks
    // for; KEY_READ alone does not get past this.
    if ((t.access & KEY_CREATE_SUB_KEY) == 0 || !s.writable) {
      return Fail(ERROR_ACCESS_DENIED, "no right to create key " + subKey);
    }
    WriteTxn txn(s);
    if (r = txn.Begun(); r != ERROR_SUCCESS) return r;
    // Another process may have deleted the parent or created the path since the first walk. Hence
    // both are looked at again, and made stays false if the key has appeared meanwhile.
    if (r = KeyExists(s, t.id); r != ERROR_SUCCESS) return r;
    r = Walk(s, t.id, *path, true, &id, &made);
    if (r == ERROR_SUCCESS) r = txn.Commit();
  }
  if (r != ERROR_SUCCESS) return r;
  if (created != nullptr) *created = made;
  std::vector<std::string> folds = std::move(t.folds);
  // A parent at SOFTWARE and the sub-key a\b give SOFTWARE, A, B, the full location below the
  // hive.
  for (const auto& c : *path) folds.push_back(c.fold);
  *result = new KeyHandle{t.store, id, access, t.hive, std::move(folds)};
  return Ok();
}

}  // namespace

std::string StorePath() { return CurrentStore()->path; }

// Handles already open keep the old store, whose connection closes with the last of them. The new
// path is opened by the next call that needs it, and an empty path brings the default back.
void SetStorePath(const std::string& path) {
  std::lock_guard lock(g_currentMu);
  g_storePath = path;
  g_current.reset();
}

DWORD CreateKey(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result,
                bool* created) {
  return OpenOrCreate(parent, subKey, access, result, true, created);
}

DWORD OpenKey(HKEY parent, const std::string& subKey, REGSAM access, HKEY* result) {
  return OpenOrCreate(parent, subKey, access, result, false, nullptr);
}

DWORD CloseKey(HKEY key) {
  if (key == nullptr) return Fail(ERROR_INVALID_HANDLE, "no key handle");
  // Closing a hive does nothing. Any other handle may be closed once, and copies of it dangle
  // afterwards.
  if (!IsPredefined(key)) delete key;
  return Ok();
}

// Answers the data as stored, so a protected value comes back in its protected form. A null data
// merely asks whether the value exists, and on failure data is not changed.
DWORD QueryValue(HKEY key, const std::string& name, std::string* data) {
  const auto fold = Fold(name, kMaxValueNameChars);
  if (!fold) return BadName("value name");
  return OnKey(key, Need::Read, [&](Store& s, int64_t id) {
    Stmt q(s, "SELECT data FROM vals WHERE key = ?1 AND fold = ?2");
    q.Bind(1, id).Bind(2, *fold);
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      if (data != nullptr) *data = q.Text(0);
      return Ok();
    }
    if (rc != SQLITE_DONE) return q.Error();
    return NotFound(s, id, "no value named " + name);
  });
}

DWORD QueryValue(HKEY key, const std::string& name, std::string* data, size_t bufferChars) {
  std::string text;
  if (DWORD r = QueryValue(key, name, &text); r != ERROR_SUCCESS) return r;
  // The comparison leaves room for a terminator: 999 characters fit a buffer of 1000, but 1000 do
  // not. Characters are counted, not bytes.
  if (CountChars(text) >= bufferChars) {
    return Fail(ERROR_MORE_DATA, "value " + name + " is longer than the buffer");
  }
  if (data != nullptr) *data = std::move(text);
  return Ok();
}

DWORD SetValue(HKEY key, const std::string& name, const std::string& data) {
  const auto fold = Fold(name, kMaxValueNameChars);
  if (!fold) return BadName("value name");
  if (!ValidText(data)) return Fail(ERROR_INVALID_PARAMETER, "value data is not UTF-8 text");
  Target t;
  if (DWORD r = Resolve(key, &t); r != ERROR_SUCCESS) return r;
  std::string stored;
  // The stored form depends on where the value lies as well as on its name, and is worked out
  // before the lock is taken.
  if (DWORD r = StoredForm(t.hive, t.folds, *fold, name, data, &stored); r != ERROR_SUCCESS)
    return r;
  return OnKey(key, Need::SetValue,
               [&](Store& s, int64_t id) { return SetValueIn(s, id, name, *fold, stored); });
}

DWORD ProtectValue(HKEY key, const std::string& name) {
  const auto fold = Fold(name, kMaxValueNameChars);
  if (!fold) return BadName("value name");
  Target t;
  if (DWORD r = Resolve(key, &t); r != ERROR_SUCCESS) return r;
  // The location and name, not the data, decide which of the two forms is used.
  const bool url = IsUrlSecretFolded(t.hive, t.folds, *fold);
  // Reading and rewriting share one transaction, so a value another process sets in between cannot
  // be overwritten with the older data.
  return OnKey(key, Need::SetValue, [&](Store& s, int64_t id) {
    Stmt q(s, "SELECT data FROM vals WHERE key = ?1 AND fold = ?2");
    q.Bind(1, id).Bind(2, *fold);
    const int rc = q.Step();
    if (rc == SQLITE_DONE) return Fail(ERROR_FILE_NOT_FOUND, "no value named " + name);
    if (rc != SQLITE_ROW) return q.Error();
    const std::string data = q.Text(0);
    std::string stored;
    if (DWORD r = url ? ProtectedUrlForm(name, data, &stored) : ProtectedForm(name, data, &stored);
        r != ERROR_SUCCESS)
      return r;
    // Data that is already in the wanted form comes back equal and is not written again.
    return stored == data ? Ok() : SetValueIn(s, id, name, *fold, stored);
  });
}

DWORD DeleteValue(HKEY key, const std::string& name) {
  const auto fold = Fold(name, kMaxValueNameChars);
  if (!fold) return BadName("value name");
  return OnKey(key, Need::SetValue, [&](Store& s, int64_t id) {
    Stmt del(s, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
    del.Bind(1, id).Bind(2, *fold);
    if (del.Step() != SQLITE_DONE) return del.Error();
    // The DELETE succeeds even when it matches nothing, so the row count has to show that the
    // value was missing.
    return sqlite3_changes(s.db) == 0 ? Fail(ERROR_FILE_NOT_FOUND, "no value named " + name) : Ok();
  });
}

DWORD DeleteTree(HKEY key, const std::string& subKey) {
  const auto path = SplitPath(subKey);
  if (!path) return BadName("key path \"" + subKey + "\"");
  return OnKey(key, Need::Write, [&](Store& s, int64_t id) {
    int64_t target = 0;
    if (DWORD r = Walk(s, id, *path, false, &target, nullptr); r != ERROR_SUCCESS) return r;
    // An empty path empties the key but keeps it, which is also why a hive row cannot be deleted
    // this way.
    return DeleteKeyTree(s, target, !path->empty());
  });
}

// Each call is a query of its own, ordered by folded name. Deleting the entry at index 0 moves the
// next one to 0, so a caller that deletes while counting upwards skips entries.
DWORD EnumKey(HKEY key, DWORD index, std::string* name) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no result pointer");
  return OnKey(key, Need::Read, [&](Store& s, int64_t id) {
    Stmt q(s, "SELECT name FROM keys WHERE parent = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    q.Bind(1, id).Bind(2, static_cast<int64_t>(index));
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      *name = q.Text(0);
      return Ok();
    }
    return rc == SQLITE_DONE ? NotFound(s, id, "", ERROR_NO_MORE_ITEMS) : q.Error();
  });
}

// Works like EnumKey, with the same shift of indexes after a change; data may be null when only
// the names are wanted.
DWORD EnumValue(HKEY key, DWORD index, std::string* name, std::string* data) {
  if (name == nullptr) return Fail(ERROR_INVALID_PARAMETER, "no result pointer");
  return OnKey(key, Need::Read, [&](Store& s, int64_t id) {
    Stmt q(s, "SELECT name, data FROM vals WHERE key = ?1 ORDER BY fold LIMIT 1 OFFSET ?2");
    q.Bind(1, id).Bind(2, static_cast<int64_t>(index));
    const int rc = q.Step();
    if (rc == SQLITE_ROW) {
      *name = q.Text(0);
      if (data != nullptr) *data = q.Text(1);
      return Ok();
    }
    return rc == SQLITE_DONE ? NotFound(s, id, "", ERROR_NO_MORE_ITEMS) : q.Error();
  });
}

DWORD Apply(const std::vector<Change>& changes) {
  if (changes.empty()) return Ok();
  // Everything is checked before the store is touched.
  std::shared_ptr<Store> store;
  // One checked change. The pointer leads into the caller's vector, which outlives the call.
  struct Prepared {
    const Change* change;
    int64_t root;
    std::vector<Component> path;
    std::string fold;
    std::string data;  // SetValue: the data as stored (a secret protected)
  };
  std::vector<Prepared> work;
  for (const auto& c : changes) {
    Target t;
    if (DWORD r = Resolve(c.root, &t); r != ERROR_SUCCESS) return r;
    if (!CanWrite(t.access)) return Fail(ERROR_ACCESS_DENIED, "key opened read-only");
    // This happens when a handle opened before SetStorePath is mixed with a hive constant. One
    // transaction cannot cover both files.
    if (store && store != t.store) {
      return Fail(ERROR_INVALID_PARAMETER, "changes span two registry stores");
    }
    store = t.store;
    auto path = SplitPath(c.path);
    if (!path) return BadName("key path \"" + c.path + "\"");
    std::string fold;
    if (c.kind == Change::Kind::SetValue || c.kind == Change::Kind::DeleteValue) {
      auto f = Fold(c.name, kMaxValueNameChars);
      if (!f) return BadName("value name \"" + c.name + "\"");
      fold = std::move(*f);
    }
    if (c.kind == Change::Kind::SetValue && !ValidText(c.data)) {
      return Fail(ERROR_INVALID_PARAMETER, "data of value \"" + c.name + "\" is not UTF-8 text");
    }
    // An empty path means the root itself, so the key of an ordinary handle cannot be deleted this
    // way either.
    if (c.kind == Change::Kind::DeleteKey && path->empty()) {
      return Fail(ERROR_ACCESS_DENIED, "a hive cannot be deleted");
    }
    std::string data = c.data;
    if (c.kind == Change::Kind::SetValue) {
      // The target has its own copy of the folds, so the handle is not changed; StoredForm needs
      // the location of the key the change is aimed at.
      for (const auto& component : *path) t.folds.push_back(component.fold);
      if (DWORD r = StoredForm(t.hive, t.folds, fold, c.name, c.data, &data); r != ERROR_SUCCESS)
        return r;
    }
    work.push_back({&c, t.id, std::move(*path), std::move(fold), std::move(data)});
  }
  std::lock_guard lock(store->mu);
  Store& s = *store;
  if (DWORD r = Connect(s); r != ERROR_SUCCESS) {
    // A missing store that cannot be created is a refused write here, not a missing key.
    return r == ERROR_FILE_NOT_FOUND ? Fail(ERROR_ACCESS_DENIED, LastErrorText()) : r;
  }
  if (DWORD r = RequireWritable(s); r != ERROR_SUCCESS) return r;
  WriteTxn txn(s);
  if (DWORD r = txn.Begun(); r != ERROR_SUCCESS) return r;
  for (const auto& w : work) {
    // Repeated for each change, because an earlier one in the same batch may have deleted the key
    // that a later one starts from.
    if (DWORD r = KeyExists(s, w.root); r != ERROR_SUCCESS) return r;
    int64_t id = 0;
    DWORD r = ERROR_SUCCESS;
    switch (w.change->kind) {
      case Change::Kind::CreateKey:
        r = Walk(s, w.root, w.path, true, &id, nullptr);
        break;
      case Change::Kind::SetValue:
        // Missing keys along the path are created, unlike SetValue, which needs an open key.
        r = Walk(s, w.root, w.path, true, &id, nullptr);
        if (r == ERROR_SUCCESS) r = SetValueIn(s, id, w.change->name, w.fold, w.data);
        break;
      case Change::Kind::DeleteValue:
        r = Walk(s, w.root, w.path, false, &id, nullptr);
        if (r == ERROR_SUCCESS) {
          Stmt del(s, "DELETE FROM vals WHERE key = ?1 AND fold = ?2");
          del.Bind(1, id).Bind(2, w.fold);
          r = del.Step() == SQLITE_DONE ? Ok() : del.Error();
        }
        break;
      case Change::Kind::DeleteKey:
        r = Walk(s, w.root, w.path, false, &id, nullptr);
        if (r == ERROR_SUCCESS) r = DeleteKeyTree(s, id, true);
        break;
    }
    // A deletion that finds no key has nothing left to do and counts as done. A missing value
    // already passes above, where the row count is not looked at.
    if (r == ERROR_FILE_NOT_FOUND && (w.change->kind == Change::Kind::DeleteKey ||
                                      w.change->kind == Change::Kind::DeleteValue)) {
      r = Ok();
    }
    // Leaving here lets txn roll back the changes already made by the batch.
    if (r != ERROR_SUCCESS) return r;
  }
  return txn.Commit();
}

std::string RootKeyName(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) return "HKEY_LOCAL_MACHINE";
  if (root == HKEY_CLASSES_ROOT) return "HKEY_CLASSES_ROOT";
  return {};
}

// Matches in any case because the name is folded first. Malformed text and unknown names both give
// null.
HKEY RootKeyFromName(const std::string& name) {
  const auto fold = Fold(name, kMaxKeyNameChars);
  if (!fold) return nullptr;
  if (*fold == "HKEY_LOCAL_MACHINE" || *fold == "HKLM") return HKEY_LOCAL_MACHINE;
  if (*fold == "HKEY_CLASSES_ROOT" || *fold == "HKCR") return HKEY_CLASSES_ROOT;
  return nullptr;
}

std::string LastErrorText() { return t_lastError; }

// Lets code outside this file record a failure in the same per-thread text.
DWORD FailWith(DWORD code, std::string text) { return Fail(code, std::move(text)); }

// Needs neither the lock nor a connection. Both result pointers must be valid, and a hive gives an
// empty list.
DWORD KeyLocation(HKEY key, HKEY* hive, std::vector<std::string>* folds) {
  Target t;
  if (DWORD r = Resolve(key, &t); r != ERROR_SUCCESS) return r;
  *hive = t.hive;
  *folds = std::move(t.folds);
  return Ok();
}

}  // namespace platform::registry

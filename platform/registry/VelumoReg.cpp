// velumo-reg: the command-line tool of the registry store (query, add, delete, export, import,
// protect). Passwords and PINs are stored protected whatever command writes them.
// Exit codes: 0 done, 1 the store refused or lacks what was asked for, 2 bad command line or
// import text. A failed command changes nothing.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process/StandardOptions.h"
#include "platform/registry/RegText.h"
#include "platform/registry/Registry.h"
#include "platform/registry/Secrets.h"
#include "platform/registry/StoreErrors.h"

namespace reg = platform::registry;

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "Usage: velumo-reg [--store FILE] COMMAND ...\n"
    "  query  KEY [-v NAME | --ve] [-s]   print a value's data, or a key (-s: with sub-keys)\n"
    "  add    KEY [-v NAME | --ve] [-d DATA] [-p]  create a key, or set a value (created with\n"
    "                                     its key); -p stores DATA protected\n"
    "  delete KEY [-v NAME | --ve]        delete a value, or a key with everything below it\n"
    "  export KEY [FILE]                  write the key tree as text (to standard output or FILE)\n"
    "  import FILE                        apply a text (\"-\" reads standard input), all or "
    "nothing\n"
    "  protect [KEY]                      protect the plain passwords and PINs below KEY\n"
    "                                     (default HKLM\\SOFTWARE\\Korrinth\\Velumo)\n"
    "Passwords and PINs are always stored protected (the machine key must be readable).\n"
    "KEY is ROOT\\path with ROOT HKEY_LOCAL_MACHINE (HKLM) or HKEY_CLASSES_ROOT (HKCR).\n"
    "--store defaults to the system's registry store (VELUMO_HOME moves it).\n";

// Returns the exit code besides printing, so a caller can end with "return Usage(...)". Both the
// complaint and the usage text go to standard error, while --help prints the same text to standard
// output and ends with 0.
int Usage(const std::string& what) {
  std::cerr << "velumo-reg: " << what << "\n" << kUsageText;
  return kUsage;
}

// False with --store: a file of the caller's own, whose rights are not the system's.
bool g_systemStore = true;

// `write`: a refused write of the system's store names the group that may change it.
int Failure(const std::string& subject, DWORD code, bool write = false) {
  std::cerr << "velumo-reg: " << subject << ": " << reg::DescribeStoreError(code);
  // The advice concerns the rights of the system's store, so three things must hold: the command
  // was writing, the code is access denied, and no --store was given.
  if (write && code == ERROR_ACCESS_DENIED && g_systemStore)
    std::cerr << "; " << reg::WriteRefusedAdvice();
  std::cerr << "\n";
  return kFailed;
}

struct KeyName {
  HKEY root;
  std::string path;
};

// Splits at the first backslash only: "HKLM\SOFTWARE\Korrinth" gives the root for "HKLM" and the
// path "SOFTWARE\Korrinth". The path is not checked here; a malformed one is left for the store to
// refuse, which gives exit code 1 instead of 2.
std::optional<KeyName> ParseKey(const std::string& text) {
  // Without a backslash this is npos. The substr below then takes the whole text as the root name,
  // and the path stays empty, which stands for the root key itself.
  const size_t slash = text.find('\\');
  const HKEY root = reg::RootKeyFromName(text.substr(0, slash));
  if (root == nullptr) return std::nullopt;
  return KeyName{root, slash == std::string::npos ? std::string() : text.substr(slash + 1)};
}

// An absent value means that the command acts on the key; a present but empty one means the value
// that --ve selects. Testing the string for emptiness instead of the optional would mix up the
// two.
struct Options {
  std::optional<std::string> value;  // -v NAME, or "" for --ve
  std::optional<std::string> data;   // -d DATA
  bool recurse = false;
  bool protect = false;  // -p
  std::vector<std::string> rest;
};

// Reads the options of a command; a message on error.
std::optional<std::string> ReadOptions(const std::vector<std::string>& args, size_t from,
                                       Options* o) {
  for (size_t i = from; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Checked before the ++i below, which therefore stays inside args. The word after -v or -d is
    // taken as it is, even when it starts with a dash: "-d -s" gives the data "-s".
    if ((a == "-v" || a == "-d") && i + 1 >= args.size()) return a + " needs an argument";
    if (a == "-v" || a == "--ve") {
      // -v and --ve fill the same field, so giving one of each is refused just like giving one
      // twice.
      if (o->value) return std::string("give -v or --ve once");
      o->value = a == "-v" ? args[++i] : std::string();
    } else if (a == "-d") {
      if (o->data) return std::string("give -d once");
      o->data = args[++i];
    } else if (a == "-s") {
      o->recurse = true;
    } else if (a == "-p" || a == "--protect") {
      o->protect = true;
    } else if (a.size() > 1 && a[0] == '-') {
      // A lone "-" is too short to count as an option and lands in rest, where Export takes it for
      // standard output.
      return "unknown option " + a;
    } else {
      o->rest.push_back(a);
    }
  }
  return std::nullopt;
}

// Collects everything in out and prints it only after the last read has succeeded, so a failure
// halfway leaves standard output empty.
int Query(const KeyName& k, const Options& o, const std::string& keyText) {
  HKEY key = nullptr;
  if (DWORD r = reg::OpenKey(k.root, k.path, KEY_READ, &key); r != ERROR_SUCCESS) {
    return Failure(keyText, r);
  }
  std::string out;
  DWORD r = ERROR_SUCCESS;
  if (o.value) {
    r = reg::QueryValue(key, *o.value, &out);
    out += "\n";
  } else if (o.recurse) {
    r = reg::ExportRegText(k.root, k.path, &out);
  } else {
    // Without -v or -s the listing is one level deep: the key's own line, its values, then the
    // names of its direct sub-keys.
    out = reg::SectionLine(k.root, k.path) + "\n";
    std::string name, data;
    // r carries the outcome from one loop to the next. A complete pass over the values ends with
    // ERROR_NO_MORE_ITEMS; another code means a real failure, and the sub-key loop is then skipped
    // with r unchanged.
    for (DWORD i = 0; (r = reg::EnumValue(key, i, &name, &data)) == ERROR_SUCCESS; ++i) {
      out += reg::ValueLine(name, data) + "\n";
    }
    for (DWORD i = 0; r == ERROR_NO_MORE_ITEMS && (r = reg::EnumKey(key, i, &name)) == 0; ++i) {
      // Below a root key the path is empty, and joining it as usual would start the name with a
      // stray backslash.
      out += reg::SectionLine(k.root, k.path.empty() ? name : k.path + "\\" + name) + "\n";
    }
    if (r == ERROR_NO_MORE_ITEMS) r = ERROR_SUCCESS;
  }
  // Closed before r is examined, so that the failing way out releases the handle too.
  reg::CloseKey(key);
  if (r != ERROR_SUCCESS)
    return Failure(o.value ? keyText + " value \"" + *o.value + "\"" : keyText, r);
  std::cout << out;
  return kDone;
}

// Builds one change and hands it to Apply. -d and -p make sense only with a value, so they are
// refused without one instead of being dropped silently.
int Add(const KeyName& k, const Options& o, const std::string& keyText) {
  if (o.data && !o.value) return Usage("-d needs -v NAME or --ve");
  if (o.protect && !o.value) return Usage("-p needs -v NAME or --ve");
  std::vector<reg::Change> change;
  if (o.value) {
    // A value named without -d is stored with empty data.
    std::string data = o.data.value_or("");
    if (o.protect) {
      // The protected form is made before the store is asked to change, so a failure here leaves
      // the store as it was.
      if (DWORD r = reg::ProtectedForm(*o.value, o.data.value_or(""), &data); r != ERROR_SUCCESS) {
        return Failure(keyText + " value \"" + *o.value + "\"", r, true);
      }
    }
    change.push_back({reg::Change::Kind::SetValue, k.root, k.path, *o.value, data});
  } else {
    change.push_back({reg::Change::Kind::CreateKey, k.root, k.path, {}, {}});
  }
  if (DWORD r = reg::Apply(change); r != ERROR_SUCCESS) return Failure(keyText, r, true);
  return kDone;
}

int Delete(const KeyName& k, const Options& o, const std::string& keyText) {
  // Only the root key itself is exempt; a value directly in a root can still be deleted.
  if (!o.value && k.path.empty()) return Usage("a root key cannot be deleted");
  HKEY key = nullptr;
  // A value is deleted through the key that holds it. A key is deleted through its root, because
  // DeleteTree takes the path relative to the handle it gets.
  if (DWORD r = reg::OpenKey(k.root, o.value ? k.path : std::string(), KEY_ALL_ACCESS, &key);
      r != ERROR_SUCCESS) {
    return Failure(keyText, r, true);
  }
  const DWORD r = o.value ? reg::DeleteValue(key, *o.value) : reg::DeleteTree(key, k.path);
  reg::CloseKey(key);
  if (r != ERROR_SUCCESS)
    return Failure(o.value ? keyText + " value \"" + *o.value + "\"" : keyText, r, true);
  return kDone;
}

// Writes text to file through a temporary file renamed into place, so that a reader never sees
// half of it and a failure leaves the old file.
bool WriteWhole(const std::string& file, const std::string& text) {
  // The temporary name lies in the folder of the target, so the rename stays within one file
  // system. The process id keeps two exports running at once from writing to the same temporary
  // file.
  const std::string tmp = file + ".tmp" + std::to_string(getpid());
  {
    // The enclosing block closes the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    // Buffered text may fail only when it is written out, on a full disk for instance, so the
    // flush must come before the state is tested. A failed open shows up in the same test.
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), file.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

int Export(const KeyName& k, const Options& o, const std::string& keyText) {
  if (o.value || o.data || o.recurse || o.rest.size() > 1) return Usage("export takes KEY [FILE]");
  std::string text;
  if (DWORD r = reg::ExportRegText(k.root, k.path, &text); r != ERROR_SUCCESS) {
    return Failure(keyText, r);
  }
  // The heading starts with a semicolon, and import accepts the text with it.
  text = "; velumo-reg export\n" + text;
  if (o.rest.empty() || o.rest[0] == "-") {
    std::cout << text;
    return kDone;
  }
  if (!WriteWhole(o.rest[0], text)) {
    std::cerr << "velumo-reg: cannot write " << o.rest[0] << "\n";
    return kFailed;
  }
  return kDone;
}

int Protect(const KeyName& k, const Options& o, const std::string& keyText) {
  if (o.value || o.data || o.recurse) return Usage("protect takes [KEY]");
  size_t count = 0;
  // count is read after a failure too, to report how far the work had come.
  if (DWORD r = reg::ProtectSecrets(k.root, k.path, &count); r != ERROR_SUCCESS) {
    Failure(keyText, r, true);
    std::cerr << "velumo-reg: " << count << " values were protected before the failure\n";
    return kFailed;
  }
  std::cout << count << (count == 1 ? " value" : " values") << " protected\n";
  return kDone;
}

// The whole text is parsed before the store is touched, and the changes then go to Apply in one
// call. A fault in the text ends with 2, an unreadable file or a refusal by the store with 1.
int Import(const std::string& file) {
  std::ostringstream buffer;
  if (file == "-") {
    buffer << std::cin.rdbuf();
  } else {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::cerr << "velumo-reg: cannot read " << file << "\n";
      return kFailed;
    }
    buffer << in.rdbuf();
  }
  std::vector<reg::Change> changes;
  std::string error;
  if (!reg::ParseRegText(buffer.str(), &changes, &error)) {
    std::cerr << "velumo-reg: " << file << ": " << error << "; nothing was imported\n";
    return kUsage;
  }
  if (DWORD r = reg::Apply(changes); r != ERROR_SUCCESS) {
    Failure(file, r, true);
    std::cerr << "velumo-reg: nothing was imported\n";
    return kFailed;
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  // A result of 0 or more is the exit code of an option already answered; a negative one means to
  // carry on.
  if (const int asked = platform::process::AnswerStandardOption(argc, argv, "velumo-reg", kUsageText);
      asked >= 0)
    return asked;
  std::vector<std::string> args(argv + 1, argv + argc);
  size_t i = 0;
  // --store is recognised only ahead of the command. The path has to be set before the first call
  // that opens the store.
  if (i < args.size() && args[i] == "--store") {
    if (i + 1 >= args.size()) return Usage("--store needs a file");
    reg::SetStorePath(args[i + 1]);
    g_systemStore = false;
    i += 2;
  }
  if (i >= args.size()) return Usage("no command");
  const std::string command = args[i++];
  if (command == "--help") {
    std::cout << kUsageText;
    return kDone;
  }
  if (command.size() > 1 && command[0] == '-') return Usage("unknown option " + command);
  // Checked before the arguments are counted, so a mistyped command alone is reported as unknown
  // and not as lacking an argument.
  if (command != "query" && command != "add" && command != "delete" && command != "export" &&
      command != "import" && command != "protect")
    return Usage("unknown command " + command);
  // Adds the default key as if it had been typed, so that the code below needs no special case for
  // it.
  if (command == "protect" && i == args.size()) args.push_back("HKLM\\SOFTWARE\\Korrinth\\Velumo");
  if (i >= args.size()) return Usage(command + " needs an argument");
  // import takes a file where the other commands take a key, so it must branch off before
  // ParseKey.
  if (command == "import") {
    if (i + 1 != args.size()) return Usage("import takes one FILE");
    return Import(args[i]);
  }
  const std::string keyText = args[i++];
  const auto key = ParseKey(keyText);
  if (!key) return Usage("unknown root key in " + keyText);
  Options o;
  if (auto bad = ReadOptions(args, i, &o)) return Usage(*bad);
  // Only export has a use for a further plain argument, its FILE.
  if (command != "export" && !o.rest.empty()) return Usage("unexpected argument " + o.rest[0]);
  if (o.protect && command != "add") return Usage("-p is an option of add");
  if (o.data && command != "add") return Usage("-d is an option of add");
  if (o.recurse && command != "query") return Usage("-s is an option of query");
  if (command == "query") return Query(*key, o, keyText);
  if (command == "add") return Add(*key, o, keyText);
  if (command == "delete") return Delete(*key, o, keyText);
  if (command == "export") return Export(*key, o, keyText);
  return Protect(*key, o, keyText);
}

#pragma once
// The name by which this server's claims of SMSOutgoing rows are told apart from other servers'
// on a queue database, the same across its restarts: 12 random hex digits kept in the state
// folder, made the first time a server needs them. Every claim owner name of the server begins
// with it ("<identity>.<8 hex digits of the run>"), and the claim records stay with their rows,
// so a delivery report is matched only to rows that this server sent, before a restart too.
//
// The file holds the identity and a newline; it is read as a state file (OpenStateFile: never
// through a symbolic or hard link, only the server user's own regular file). A
// file that cannot be read or made is reported to the event log and the process goes on with an
// identity of its own (reports then match only the rows this run sent).
//
// One identity names one server: a server that finds its identity used by another running
// server on a queue database (a copied or shared state folder) takes a new one (Renew, called
// by its ClaimOwner, which also says so in the event log). A start that made the identity
// where the folder held none is told apart (MadeAtStart), so that the ClaimOwner can name the
// jobs that wait for reports under identities no running server has.
//
// Thread rules: any thread.

#include <string>

class ServerIdentity {
 public:
  // Reads (or makes) the server's identity at `path`, for the claim owners made after this.
  static void OpenForProcess(const std::string& path);
  // "<state folder>/queue-server-id".
  static std::string DefaultPath();
  // The identity opened for the process, or one made for this process alone.
  static std::string ForProcess();
  // The beginning of every claim owner name of `identity`: the identity and a dot.
  static std::string OwnerPrefix(const std::string& identity) { return identity + "."; }
  // Whether `text` has the form of an identity (12 lower-case hex digits).
  static bool IsIdentity(const std::string& text);
  // A new random identity.
  static std::string Make();
  // Another running server has this identity: a new one is made and kept in the file in place of
  // the old, or kept for this run only when it cannot be (`why` then says why, else it is
  // empty). Answers the new identity, which the process has from now on.
  static std::string Renew(std::string& why);
  // The file the identity is kept in; empty before OpenForProcess.
  static std::string Path();
  // Whether OpenForProcess made the identity because the file was missing.
  static bool MadeAtStart();
};

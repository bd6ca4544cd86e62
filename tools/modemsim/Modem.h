#pragma once
// A simulated GSM modem: the AT dialogue as a pure state machine (bytes in, bytes out; no I/O,
// no clock of its own, no threads). PtyModem runs it on a pseudo-terminal and tells it the
// time (SetTime), which dates the transcript and delayed answers.
//
// It speaks: AT, ATE0/1, ATZ, AT&F, ATV0/1, ATQ, ATI, AT+CGMI/+CGMM/+CGMR/+CGSN, +GCAP, +CMEE,
// +CMGF, +CPIN (PIN with an attempt counter, then PUK), +CFUN, +CSCS, +CIMI, +CREG, +CGREG,
// +COPS, +CCLK, +CSMS, +CSMP, +CSDH, +CPMS, +CNMI, +CSCA, +CSQ, +CMGS (PDU mode with a TPDU
// length, text mode with a number; "> " prompt, Ctrl-Z sends, ESC cancels), +CMGW and +CMSS,
// +CMGL, +CMGR and +CMGD in PDU mode. Commands may be chained with ';'. Answers use the
// verbose form: "\r\n" + line + "\r\n", final results "OK", "ERROR", "+CMS ERROR: n",
// "+CME ERROR: n" (AT+CMEE=0 turns +CME ERROR into ERROR); after ATV0 lines end in "\r\n"
// and final results are "0\r" (OK), "4\r" (ERROR) or the error text and "\r". SMS commands
// answer +CMS ERROR: 310 without a SIM, 311 while the SIM wants its PIN, 316 while it wants
// the PUK. Network registration follows the SIM and AT+CFUN and is never announced
// unsolicited; AT+CSCS and AT+CSMP are kept and shown but change no text.
//
// A submitted PDU whose first octet asks for a status report leaves an SMS-STATUS-REPORT
// (status 0, "received by the recipient") in the status-report storage, unless the reports are
// held back (ModemConfig::statusReports): a test then delivers them (DeliverStatusReport).
//
// Threads: none of its own; the caller serialises every call (PtyModem holds a lock).

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools::modemsim {

class DataPeer;

struct ModemConfig {
  // Identities: AT+CGMI (the device profile is chosen by it), +CGMM, +CGMR, +CGSN.
  std::string manufacturer = "Nokia";
  std::string model = "Velumo Test Modem";
  std::string revision = "1.0";
  std::string serialNumber = "490154203237518";
  bool simInserted = true;
  std::string simPin = {};  // empty: the SIM is ready without a PIN
  std::string simPuk = "12345678";
  int pinAttempts = 3;  // wrong PINs before the SIM wants its PUK
  // Storages AT+CPMS accepts, each with room for `storageCapacity` messages; the first one is
  // selected at the start.
  std::vector<std::string> storages = {"SM", "ME"};
  int storageCapacity = 30;
  // Where status reports go; empty: the storage selected for received messages.
  std::string statusReportStorage = {};
  // Whether a message that asks for a status report leaves one at once; false: the network
  // holds it back until the test delivers it.
  bool statusReports = true;
  std::string serviceCentre = "+447785016005";  // AT+CSCA, and the SMSC of status reports
  int rssi = 17;
  int ber = 99;
  bool echo = true;        // echo after power-on, ATZ and AT&F
  int cmee = 1;            // error mode after power-on
  int firstReference = 1;  // first message reference answered by +CMGS
  // The clock at the start (AT+CCLK, and the time of status reports), as the digits
  // YYMMDDhhmmss (time zone 0).
  std::string clock = "261214090000";
  // SIM and network: AT+CIMI, the registration status when the SIM is ready and the radio
  // is on (1 home, 5 roaming), location (hex, AT+CREG=2) and operator names (AT+COPS).
  std::string imsi = "001010123456789";
  int registration = 1;
  std::string locationAreaCode = "1F40";
  std::string cellId = "A1B2";
  std::string operatorLong = "Test Network";
  std::string operatorShort = "Test";
  std::string operatorNumeric = "00101";
  // Milliseconds from the end of a message body (Ctrl-Z of AT+CMGS) to its answer, as a
  // network takes them; the echo comes at once, and whatever the modem sends meanwhile
  // queues behind the answer. 0: at once.
  uint32_t messageDelayMs = 0;
  // Each transcript line begins with the time it was exchanged ("[12.345] ", seconds).
  bool transcriptTimes = false;
};

// An SMS the modem accepted through AT+CMGS.
struct Submission {
  std::string pduHex;  // PDU mode: the PDU as written (service-centre part included)
  std::string number;  // text mode: the destination as given
  std::string text;    // text mode: the text
  int reference = 0;   // the message reference answered with +CMGS
};

// How the modem echoes what it receives.
enum class EchoFault { None, NoEcho, WrongEcho };

// Storage status of a message: 0 REC UNREAD, 1 REC READ, 2 STO UNSENT, 3 STO SENT.
struct StoredMessage {
  int status = 0;
  std::string pduHex;  // with the service-centre part, as AT+CMGL lists it
};

class Modem {
 public:
  explicit Modem(ModemConfig config = {});
  ~Modem();
  Modem(const Modem&) = delete;
  Modem& operator=(const Modem&) = delete;

  // Bytes from the terminal. What the modem answers is queued for TakeOutput.
  void Input(std::string_view bytes);
  // The bytes queued for the terminal since the last call that are due by now.
  std::string TakeOutput();
  // The time now, in milliseconds on the runner's steady scale (0 at the start); it never
  // goes back.
  void SetTime(uint64_t milliseconds);
  // When the answer held back by the message delay is due; empty when none is held.
  std::optional<uint64_t> NextOutputDue() const;

  // Fault switches (they stay until changed or ClearFaults).
  void SetEchoFault(EchoFault fault);
  // Takes every byte and answers nothing, not even the echo.
  void SetSilent(bool silent);
  // Answers the next `times` commands that begin with `prefix` (the command as written after
  // "AT", case-insensitive: "+CPMS=\"ME\"", "+CSQ"; empty matches every command; -1: for
  // ever) with `reply` ("ERROR", "+CMS ERROR: 500", "+CME ERROR: 10") instead of running
  // them; an empty reply gives no answer at all.
  void FailCommand(std::string prefix, std::string reply, int times = -1);
  // Bytes sent in front of every answer (line noise).
  void SetGarbage(std::string bytes);
  void ClearFaults();
  // Sends "\r\n" + line + "\r\n" at once, as an unsolicited result code ("RING",
  // "+CMTI: \"SM\",1").
  void Unsolicited(std::string_view line);
  // Sends `bytes` at once, as they are (a stray byte on the line).
  void Emit(std::string_view bytes);

  // Stores a received message (what a test wants the modem to deliver) in a storage and
  // answers its index; 0 when the storage is unknown or full. Sends +CMTI when AT+CNMI asked.
  int StoreMessage(const std::string& storage, std::string pduHex, int status = 0);
  // Deliveries from the network (ModemDeliver.cpp), stamped with the modem's clock and service
  // centre. A text from `originator` ("+..." international), 7-bit or UCS2, stored in one or
  // more concatenated parts; answers each part's index (0: not stored). Throws
  // std::invalid_argument for a character the 7-bit alphabet lacks.
  std::vector<int> DeliverText(const std::string& storage, const std::string& originator,
                               const std::string& text, bool unicode = false);
  // A status report for message `reference` (TP-Status `status`: 0 delivered, 0x20 still
  // trying, else failed); its index, 0 when not stored.
  int DeliverStatusReport(const std::string& storage, int reference, int status,
                          const std::string& recipient = "+447700900123");
  // Runs one delivery line ("text SM +447700900123 Hello", "unicode SM +44... text",
  // "report SR 12 0"); false with `error` set when the line is not one.
  bool RunDeliveryCommand(const std::string& line, std::string& error);

  // The messages of a storage by index.
  std::map<int, StoredMessage> Messages(const std::string& storage) const;

  // Data calls: ATD answers `result` ("CONNECT 9600", "BUSY", "NO CARRIER", "NO DIALTONE",
  // "NO ANSWER"; "-" answers nothing; empty: CONNECT 9600 when a peer is set, else NO
  // CARRIER). After CONNECT the call is joined to the peer (see ModemDial.cpp); ATH ends it.
  void SetDialResult(std::string result);
  void SetDataPeer(std::shared_ptr<DataPeer> peer);
  bool InCall() const;

  const std::vector<Submission>& Submissions() const;
  // Everything exchanged, in order: "<< " lines for bytes received, ">> " lines for bytes
  // sent, control bytes spelt as <CR>, <LF>, <SUB>; with transcriptTimes each line begins
  // with its time.
  std::string Transcript() const;
  // The command lines received so far, without their CR ("AT+CPIN?").
  std::vector<std::string> CommandLines() const;
  bool SimReady() const;
  int PinAttemptsLeft() const;
  // The storages selected by AT+CPMS (read, write, receive).
  std::vector<std::string> SelectedStorages() const;
  int MessageFormat() const;  // AT+CMGF: 0 PDU, 1 text
  // At the "> " prompt of AT+CMGS: every byte is message text until Ctrl-Z or ESC.
  bool AtPrompt() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace tools::modemsim

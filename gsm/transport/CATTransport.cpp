/*
 * Runs a handset slot on a GSM device by way of CNokiaPhone. RefreshConfiguration copies the
 * slot's settings into m_settings, and connecting, sending and reading work from that copy, so it
 * has to run before Connect. Connect opens the port, resets the device and tests it; the reset
 * also builds the list of message stores that GetMessages goes through in turn.
 * PerformPeriodicTasks counts polls to decide when to query the signal and configure the device
 * again. Error texts are guarded by m_errorMutex, as status queries may come from other threads.
 */
#include "gsm/transport/CATTransport.h"

#include <type_traits>

#include "engine/CSMSMessages.h"
#include "foundation/config/CSystemConfiguration.h"
#include "foundation/errors/CatchLadders.h"
#include "foundation/errors/ErrorReporting.h"
#include "foundation/util/StringUtils.h"
#include "gsm/device/CNokiaPhone.h"
#include "gsm/pdu/GSMAlphabet.h"

namespace {

constexpr int kMessageTypeText = 1;
constexpr int kMessageTypeUnicode = 2;
constexpr const char* kCommsFailure = "Comms Failure";

std::vector<std::string> SplitStores(const std::string& list) {
  std::vector<std::string> stores;
  SplitString(list, "~", stores);
  return stores;
}

}  // namespace

// Runs a step with trace lines around it and rethrows what it throws, so callers still see the
// failure. A CCommsException sets the "Comms Failure" text; a CProtocolException does so only
// where protocolIsCommsFailure is true. Exceptions outside CGeneralException pass through without
// a trace line.
template <class Body>
auto CATTransport::Traced(const std::string& name, bool protocolIsCommsFailure, Body&& body) {
  Trace("CATTransport::" + name + " - Enter");
  try {
    // A void result cannot be held in a variable, so such bodies need a branch of their own.
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      Trace("CATTransport::" + name + " - Exit");
    } else {
      auto result = body();
      Trace("CATTransport::" + name + " - Exit");
      return result;
    }
  } catch (const CGeneralException& e) {
    const bool comms = dynamic_cast<const CCommsException*>(&e) != nullptr;
    const bool protocol = dynamic_cast<const CProtocolException*>(&e) != nullptr;
    if (comms || (protocolIsCommsFailure && protocol)) SetErrorText(kCommsFailure);
    Trace("CATTransport::" + name + " - General Exception (" + e.GetDescription() + ")");
    throw;
  }
}

// The pause after opening the port is read from the process timing here, so a later SetGsmTiming
// does not change it for an existing transport.
CATTransport::CATTransport(ConfigurationReader readConfiguration,
                           std::function<bool()> stopRequested, std::string typeName)
    : m_readConfiguration(std::move(readConfiguration)),
      m_stopRequested(std::move(stopRequested)),
      m_phone(std::make_unique<CNokiaPhone>()),
      m_typeName(std::move(typeName)),
      m_openPause(gsm::serial::CurrentGsmTiming().hardResetOnPause) {}

CATTransport::~CATTransport() {
  if (m_phone) m_phone->SetLogFile(nullptr);
  m_phone.reset();  // closes the port before the trace log goes
}

void CATTransport::SetHandsetNumber(int32_t number) { m_handsetNumber = number; }

void CATTransport::RefreshConfiguration() {
  Settings settings;
  try {
    // All values are copied inside the callback, so no reference into the shared configuration is
    // used after the reader returns. They go into a local first, so a read that fails halfway
    // leaves no mix of old and new settings.
    m_readConfiguration([&](CSystemConfiguration& configuration) {
      const CConfigVelumoTransport& slot = configuration.GetTransportConfiguration(m_handsetNumber);
      settings.commPort = slot.GetCommPort();
      settings.commSettings = slot.GetCommSettings();
      settings.preferredMsgStorage = slot.GetPreferredMsgStorage();
      settings.pin = slot.GetPIN();
      settings.extraResetCommands = slot.GetExtraResetCommands();
      settings.readMessageStores = slot.GetReadMessageStores();
      settings.smscNumber = slot.GetSMSCNumber();
      settings.logFilePath = slot.GetLogFilePath();
      settings.maxConcatMsgs = slot.GetMaxConcatMsgs();
      settings.sendSMSMode = slot.GetSendSMSMode();
      settings.defaultTOA = slot.GetDefaultTOA();
      settings.checkEcho = slot.GetCheckEcho();
      settings.loggingEnabled = slot.IsLoggingEnabled();
      settings.signalStrength = slot.GetSignalStrength();
      settings.charConversionDisabled = configuration.IsGSMCharConversionDisabled();
    });
  } catch (...) {
    // No slot to read: no port, so that Connect fails; no trace log, no signal queries.
    settings = Settings{};
    settings.signalStrength = false;
  }
  m_settings = std::move(settings);
  // Kept apart from m_settings so that GetSignalStrengthInformation need not read the structure
  // that the line above replaces.
  m_signalStrengthEnabled = m_settings.signalStrength;
}

// A PIN error comes before the stored error text, and the notice of a cut message shows only when
// there is neither.
std::string CATTransport::GetErrorMessage() {
  CMutexLock lock(m_errorMutex);
  if (m_phone->IsPinError()) return "PIN Required";
  return m_errorText.empty() ? m_sendNotice : m_errorText;
}

void CATTransport::ClearErrorMessage() { SetErrorText(""); }

void CATTransport::SetErrorText(const std::string& text) {
  CMutexLock lock(m_errorMutex);
  m_errorText = text;
}

// "Available" means that the query is switched on, not that a value is known: an unknown quality
// or a closed connection gives available with 0 percent.
void CATTransport::GetSignalStrengthInformation(bool& available, int32_t& percent) {
  if (!m_signalStrengthEnabled) {
    available = false;
    percent = 0;
    return;
  }
  available = true;
  const int quality = m_signalQuality.load();
  percent = (quality != -1 && IsConnected()) ? quality : 0;
}

// A trace log that cannot be opened turns tracing off and does not fail the connection. The phone
// and m_tracing are switched together, since Trace and IsReconnectRequired rely on the flag.
void CATTransport::SetupTrace() {
  try {
    m_traceLog.Open(m_settings.logFilePath);
    if (m_settings.loggingEnabled) {
      m_phone->SetLogFile(&m_traceLog);
      m_tracing = true;
    } else {
      m_phone->SetLogFile(nullptr);
      m_tracing = false;
    }
  } catch (...) {
    m_phone->SetLogFile(nullptr);
    m_traceLog.Close();
    m_tracing = false;
  }
}

void CATTransport::Trace(const std::string& text) {
  if (m_tracing) CLogFile::Write(&m_traceLog, "TR: " + text);
}

void CATTransport::Connect() {
  SetupTrace();
  Trace("============================================");
  Trace("Velumo 5.2");
  Trace("Connecting....");
  Trace("CATTransport::Connect - Enter");
  // An error from an earlier attempt stays visible while the slot tries again, instead of being
  // replaced by "Connecting".
  if (GetErrorMessage().empty()) SetErrorText("Connecting");
  try {
    m_phone->SetCheckEcho(m_settings.checkEcho);
    std::string settings = m_settings.commSettings;
    if (settings.empty()) {
      settings = m_typeName == "GSM Modem" ? "baud=9600 parity=N data=8 stop=1"
                                           : "baud=19200 parity=N data=8 stop=1";
    }
    const std::string port = m_settings.commPort;
    m_phone->InitialiseConnection(port, settings);
    m_phone->m_SendSMSMode = m_settings.sendSMSMode;
    (void)m_phone->WaitForAbort(m_openPause);
    // Empty until the device has passed its test, so after a failed attempt IsReconnectRequired
    // still reports true for a configured port.
    m_portInUse.clear();
    bool connected = false;
    try {
      try {
        ResetConnection(false, false);
        // A requested stop makes Connect return without an exception, so a normal return does not
        // prove that the device answered; m_portInUse is then still empty.
        if (m_stopRequested()) return;
        m_phone->TestConnection();
        connected = true;
      } catch (...) {
        if (m_stopRequested()) throw;
        // A device that does not answer gets its lines dropped and is tried once more.
        try {
          ResetConnection(true, false);
        } catch (...) {
          // A failed hard reset is not final unless a stop was requested: the connection test
          // below decides, and its exception is the one that reaches the caller.
          if (m_stopRequested()) throw;
        }
      }
      if (m_stopRequested()) return;
      if (!connected) m_phone->TestConnection();
    } catch (...) {
      // Whatever went wrong after the port was opened, it is closed before the exception goes on,
      // so the next attempt starts afresh.
      m_phone->Disconnect();
      throw;
    }
    m_portInUse = port;
    Trace("CATTransport::Connect - Exit");
    SetErrorText("");
  } catch (const CGeneralException& e) {
    if (dynamic_cast<const CCommsException*>(&e)) SetErrorText(kCommsFailure);
    Trace("CATTransport::Connect - General Exception (" + e.GetDescription() + ")");
    throw;
  }
}

void CATTransport::Disconnect() {
  Traced("Disconnect", false, [&] { m_phone->Disconnect(); });
}

bool CATTransport::IsConnected() { return m_phone->IsConnected(); }

void CATTransport::AsynchronousAbortRequest(bool abort) {
  m_phone->AsynchronousAbortRequest(abort);
}

bool CATTransport::WaitForAbort(int32_t milliseconds) {
  return m_phone->WaitForAbort(static_cast<DWORD>(milliseconds));
}

// With configureOnly the device is just configured again, without the PIN and the extra reset
// commands; hard is then ignored. Both ways rebuild the store list, so a changed ReadMessageStores
// takes effect here.
void CATTransport::ResetConnection(bool hard, bool configureOnly) {
  Traced("ResetConnection", false, [&] {
    // Set before the device is touched, so a reset that throws is not repeated at the very next
    // poll.
    m_pollCounter = 1;
    const Settings& settings = m_settings;  // the worker's own copy: no refresh meanwhile
    if (configureOnly) {
      m_phone->ConfigurePhone(settings.preferredMsgStorage, false);
    } else {
      m_phone->ResetConnection(settings.preferredMsgStorage, hard, settings.pin,
                               settings.extraResetCommands);
    }
    const std::string& stores = settings.readMessageStores;
    // Configured stores take precedence; the device's own list is asked for after the reset and
    // used only when none are configured.
    m_messageStores =
        SplitStores(stores.empty() ? m_phone->GetDeviceSettings().GetMessageStores() : stores);
    m_storeIndex = 0;
  });
}

// Returns the reference the phone gives for the message. Text and Unicode messages go through the
// phone's SendMessage, which may split or cut them; other types go out as a PDU with the caller's
// coding scheme and header. attemptFlag ends as true exactly when the call throws.
int32_t CATTransport::SendMessage(int32_t jobId, const std::string& phoneNumber,
                                  int32_t messageType, const std::string& userData,
                                  int32_t dataCodingScheme, const std::string& userDataHeader,
                                  bool requestDeliveryReport, bool& attemptFlag) {
  attemptFlag = false;
  Trace("CATTransport::SendMessage - Enter");
  try {
    const Settings& settings = m_settings;
    const std::string data =
        settings.charConversionDisabled ? userData : TextToGSMAlphabet(userData);
    m_phone->SetSMSCNumber(settings.smscNumber);
    if (messageType == kMessageTypeText || messageType == kMessageTypeUnicode) {
      const bool unicode = messageType == kMessageTypeUnicode;
      const int32_t reference =
          m_phone->SendMessage(phoneNumber, settings.defaultTOA, unicode, data,
                               settings.maxConcatMsgs, requestDeliveryReport);
      // The length is taken after the conversion, the same form in which the cut is counted.
      NoteCut(jobId, unicode, data.size(), m_phone->GetCutLength());
      return reference;
    }
    return m_phone->SendMessagePdu(phoneNumber, settings.defaultTOA, dataCodingScheme, data,
                                   userDataHeader, requestDeliveryReport);
  } catch (const CGeneralException& e) {
    attemptFlag = true;
    if (dynamic_cast<const CCommsException*>(&e)) SetErrorText(kCommsFailure);
    Trace("CATTransport::SendMessage - General Exception (" + e.GetDescription() + ")");
    throw;
  } catch (...) {
    attemptFlag = true;
    throw;
  }
}

// Records how much of a message was dropped. For a Unicode text of 320 hex digits with 40 cut, the
// note says 70 of 80 characters. With no cut the note is empty, which clears the notice left by an
// earlier message.
void CATTransport::NoteCut(int32_t jobId, bool unicode, size_t length, size_t cut) {
  std::string note;
  if (cut > 0) {
    // Unicode texts are hex digits, four to a character.
    const size_t unit = unicode ? 4 : 1;
    note = "Message " + std::to_string(jobId) + " cut to " + std::to_string((length - cut) / unit) +
           " of " + std::to_string(length / unit) + " characters (MaxConcatMsgs " +
           std::to_string(m_settings.maxConcatMsgs) + ")";
    // The job counts as sent, so the cut is told where an administrator looks.
    WriteEventLogEntry(EVENTLOG_WARNING_TYPE, "CATTransport::SendMessage - " + note,
                       GetEventSourceName());
    Trace("CATTransport::SendMessage - " + note);
  }
  // The lock covers the assignment alone, so status queries do not wait for the event log or the
  // trace.
  CMutexLock lock(m_errorMutex);
  m_sendNotice = note;
}

// Reads one store per call and moves on to the next at each call, so a full round takes as many
// polls as there are stores.
void CATTransport::GetMessages(int32_t statusSelector, CSMSMessages& messages) {
  Traced("GetMessages", true, [&] {
    if (!m_messageStores.empty()) {
      // The index moves before it is used: with two stores the first read after a reset takes the
      // second one, then the first.
      m_storeIndex = (m_storeIndex + 1) % m_messageStores.size();
      std::string store = m_messageStores[m_storeIndex];
      // For "DEFAULT(SM)" the storage the phone has selected wins; if it has none, the text
      // between the brackets, "SM", is used. Without a closing bracket the name is empty.
      if (store.rfind("DEFAULT(", 0) == 0) {
        const std::string remembered = m_phone->GetSelectedStorage();
        if (!remembered.empty()) {
          store = remembered;
        } else {
          const size_t open = store.find('(');
          const size_t close = store.find(')');
          store = (close != std::string::npos && close > open)
                      ? store.substr(open + 1, close - open - 1)
                      : std::string();
        }
      }
      (void)m_phone->SetPreferredMessageStorage(store, false, false, false);
    }
    // An abort may have come while the storage was being selected; the messages are then left for
    // a later poll.
    if (m_phone->WaitForAbort(0)) return;
    m_phone->GetMessages(statusSelector, messages);
    if (m_settings.charConversionDisabled) return;
    for (const auto& message : messages) {
      auto* text = dynamic_cast<CSMSTextMessage*>(message.get());
      // Other message types keep their user data as the phone returned it, since it is not text in
      // the GSM alphabet.
      if (text && text->GetMessageType() == kMessageTypeText) {
        text->SetUserData(GSMAlphabetToText(text->GetUserData()));
      }
    }
  });
}

void CATTransport::DeleteMessage(const CSMSMessage& message) {
  Traced("DeleteMessage", true, [&] { m_phone->DeleteMessage(message); });
}

bool CATTransport::TestConnection() {
  return Traced("TestConnection", true, [&] {
    m_phone->TestConnection();
    return true;
  });
}

// Counting from 1, every tenth poll asks for the signal. Poll 100 configures the device, which
// sets the counter back to 1, so the signal query is skipped that time and counting goes on from
// 2.
void CATTransport::PerformPeriodicTasks() {
  if (m_pollCounter % 100 == 0) ResetConnection(false, true);
  if (m_pollCounter % 10 == 0) GetSignalStrength();
  ++m_pollCounter;
}

void CATTransport::GetSignalStrength() {
  CallWithEventLogLadder("CATTransport::GetSignalStrength", [&] {
    if (!m_settings.signalStrength) {
      m_signalQuality = -1;
      return;
    }
    int rssi = 0;
    int ber = 0;
    try {
      m_phone->GetSignalQuality(rssi, ber);
    } catch (...) {
      // A failed query costs only the value: -1 stands for unknown, and the polling goes on.
      m_signalQuality = -1;
      return;
    }
    // 99 is the device's "not known"; anything above the scale reads as no signal.
    m_signalQuality = rssi > 32 ? 0 : 3 * rssi;
  });
}

// Also applies a changed log path or logging switch at once, without a reconnect, and retries a
// trace log that could not be opened. Only a different port asks for a reconnect; changed line
// settings wait for the next Connect.
bool CATTransport::IsReconnectRequired() {
  if (m_traceLog.GetFilename() != m_settings.logFilePath ||
      m_settings.loggingEnabled != m_tracing) {
    SetupTrace();
  }
  return m_portInUse != m_settings.commPort;
}

#pragma once
// The transport plug-in contract: the one interface through which hosts (the server's plug-in
// transport host, the console, the setup wizard) drive a plug-in. Methods in their fixed order.
//
// Types: a COM long is int32_t, a BSTR a UTF-8 std::string (out texts are assigned, "" when
// there is none), a boolean a VARIANT_BOOL (-1 true, 0 false; hosts count any non-zero as true),
// a window handle an int32_t.
//
// Rules for every method:
// - A null out pointer: E_INVALIDARG at once, no error information.
// - Connect fails with "Initialisation Error" until the caller identified itself (below), then
//   with "Device number not assinged" while no device number was set; ShowSettingsDialog,
//   GetResourceUsage, ValidateConfiguration and RunTest check the device number too.
// - GetMessage always fails with "Incoming not supported by this transport".
// - Any other failure: the COM-method catch ladder (foundation/errors/CatchLadders.h) with the
//   method's log name "<Class>::<Method>": the thread's error information gets the text, the
//   versioned ProgID as source and "ITransportPlugin" as interface; the result is E_FAIL, or
//   the HRESULT of a database or COM error. No exception leaves a method.
//
// Caller identification: right after creating a plug-in, a host asks it for ISupportErrorInfo
// and calls InterfaceSupportsErrorInfo(kTransportPluginCallerId), ignoring the result. The
// plug-in then counts as initialised for good. InterfaceSupportsErrorInfo answers S_OK for
// IID_ITransportPlugin and the class's own default interface, S_FALSE for anything else (the
// caller identifier included).
//
// The three user-interface methods (ShowSettingsDialog, CreateSettingsControl, RunTest) belong
// to a module's settings window library; a plug-in core without one answers E_NOTIMPL with
// error information after its argument and device-number checks.
//
// Threads: objects accept calls from any thread; get_ShortErrorMessage and
// get_PermanentConnection may come at any time, also while another thread is inside a method;
// otherwise one thread at a time.
//
// Stopping: a plug-in whose work can block for long (network waits) may also answer
// ITransportPluginAbort below. A host asks for it with QueryInterface after creating the object;
// a plug-in that does not answer it is simply left to finish its call.

#include <cstdint>
#include <string>

#include "plugins/common/PluginUnknown.h"

namespace plugins {

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

inline constexpr Guid IID_ITransportPlugin = GuidLiteral("{B43E9775-7D46-47EB-B845-7C99EAE474FA}");
inline constexpr Guid LIBID_TransportPlugin = GuidLiteral("{FBDCDF62-64DD-4F97-A237-F60844FF2361}");
// Names no interface; the same in every host and every plug-in.
inline constexpr Guid kTransportPluginCallerId =
    GuidLiteral("{67145BF4-15BF-488E-89BB-E1F457F6360C}");

inline constexpr const char* kTransportPluginInterfaceName = "ITransportPlugin";

class ITransportPlugin : public IUnknown {
 public:
  virtual HRESULT get_SupportsOutgoing(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_SupportsIncoming(VARIANT_BOOL* value) = 0;
  // True: the server keeps the connection between jobs (permanent poll loop).
  virtual HRESULT get_PermanentConnection(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_DeviceNumber(int32_t* value) = 0;
  // The handset slot (1..8) whose settings the plug-in uses; stored without a range check.
  virtual HRESULT put_DeviceNumber(int32_t deviceNumber) = 0;
  virtual HRESULT Connect() = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT get_IsConnected(VARIANT_BOOL* value) = 0;
  // Asks the host to disconnect after the current job.
  virtual HRESULT get_DisconnectRequired(VARIANT_BOOL* value) = 0;
  virtual HRESULT get_ShortErrorMessage(std::string* text) = 0;
  virtual HRESULT get_LongErrorMessage(std::string* text) = 0;
  // Sends one message. messageReference: the far end's reference, "" when none.
  // messageRejected: 0 on success; on failure -1 when the far end refused the message (the
  // server counts the attempt), 0 when the failure came before that. A failure with
  // kSendOutcomeUnknownError (foundation/errors/CGeneralException.h) says the far end may have
  // taken the message (it was handed over whole and not answered): the server ends the job
  // failed and never sends it again.
  virtual HRESULT SendMessage(int32_t jobId, int32_t messageType, const std::string& phoneNumber,
                              const std::string& userData, int32_t dataCodingScheme,
                              const std::string& userDataHeader, std::string* messageReference,
                              int32_t* messageRejected) = 0;
  // Receiving through a plug-in: always refused.
  virtual HRESULT GetMessage(std::string* phoneNumber, std::string* payload) = 0;
  // Modal settings dialog for the slot.
  virtual HRESULT ShowSettingsDialog(int32_t parentWindow) = 0;
  // The exclusive resource that the slot's settings claim; an empty type claims nothing.
  virtual HRESULT GetResourceUsage(std::string* resourceType, std::string* resourceName) = 0;
  virtual HRESULT ValidateConfiguration(VARIANT_BOOL* valid) = 0;
  // The settings as a child window of parentWindow (0 on failure).
  virtual HRESULT CreateSettingsControl(int32_t parentWindow, int32_t* childWindow) = 0;
  // Modal transport test dialog.
  virtual HRESULT RunTest(int32_t parentWindow) = 0;

 protected:
  ~ITransportPlugin() = default;
};

inline constexpr Guid IID_ITransportPluginAbort =
    GuidLiteral("{C1BC8B04-6B1B-437D-8BD9-3571DD0C30A1}");

// Optional: lets a host end a plug-in's blocking work when it stops. Both methods may come from
// any thread, also while another thread is inside an ITransportPlugin method; neither blocks,
// and both answer S_OK.
class ITransportPluginAbort : public IUnknown {
 public:
  // Blocking work of the running call and of every later one ends at once; a SendMessage cut
  // short fails as a failure before the far end took the message (messageRejected 0), so the
  // host does not count the attempt, unless the message had already been handed over whole:
  // then it fails with kSendOutcomeUnknownError. In force until ClearAbort.
  virtual HRESULT RequestAbort() = 0;
  // Work runs normally again; called while no method of the object is running.
  virtual HRESULT ClearAbort() = 0;

 protected:
  ~ITransportPluginAbort() = default;
};

}  // namespace plugins

#pragma once
// The line-device vocabulary that the telephony callers speak: handles, result codes, messages,
// call states, disconnect modes and the blocks that lines and calls are described by. The
// values that callers compare or trace are those of the published telephony interface.

#include <cstdint>
#include <memory>
#include <string>

namespace platform::telephony {

class DataChannel;

using LONG = int32_t;
using HLINE = uint32_t;
using HCALL = uint32_t;
// The "comm/datamodem" identifier of a connected call: the data path of the call. Shared by
// the call and whoever reads and writes it (the TAP port); it lives until both have let go,
// and its reads and writes fail once the call has ended.
using CommHandle = std::shared_ptr<DataChannel>;

constexpr uint32_t kApiVersion = 0x00020000;

// Result codes: 0 success, a positive request id for asynchronous requests, else one of these.
constexpr LONG LINEERR_ALLOCATED = static_cast<LONG>(0x80000001);
constexpr LONG LINEERR_BADDEVICEID = static_cast<LONG>(0x80000002);
constexpr LONG LINEERR_CALLUNAVAIL = static_cast<LONG>(0x80000005);
constexpr LONG LINEERR_INCOMPATIBLEAPIVERSION = static_cast<LONG>(0x8000000C);
constexpr LONG LINEERR_INVALADDRESS = static_cast<LONG>(0x80000010);
constexpr LONG LINEERR_INVALAPPHANDLE = static_cast<LONG>(0x80000015);
constexpr LONG LINEERR_INVALCALLHANDLE = static_cast<LONG>(0x80000018);
constexpr LONG LINEERR_INVALDEVICECLASS = static_cast<LONG>(0x80000019);
constexpr LONG LINEERR_INVALLINEHANDLE = static_cast<LONG>(0x8000002B);
constexpr LONG LINEERR_INVALMEDIAMODE = static_cast<LONG>(0x8000002F);
constexpr LONG LINEERR_OPERATIONFAILED = static_cast<LONG>(0x80000048);
constexpr LONG LINEERR_OPERATIONUNAVAIL = static_cast<LONG>(0x80000049);

// Messages.
constexpr uint32_t LINE_CALLSTATE = 2;
constexpr uint32_t LINE_CLOSE = 3;
constexpr uint32_t LINE_REPLY = 12;
constexpr uint32_t LINE_CREATE = 19;

// Call states.
constexpr uint32_t LINECALLSTATE_IDLE = 0x1;
constexpr uint32_t LINECALLSTATE_OFFERING = 0x2;
constexpr uint32_t LINECALLSTATE_ACCEPTED = 0x4;
constexpr uint32_t LINECALLSTATE_DIALTONE = 0x8;
constexpr uint32_t LINECALLSTATE_DIALING = 0x10;
constexpr uint32_t LINECALLSTATE_BUSY = 0x40;
constexpr uint32_t LINECALLSTATE_CONNECTED = 0x100;
constexpr uint32_t LINECALLSTATE_PROCEEDING = 0x200;
constexpr uint32_t LINECALLSTATE_DISCONNECTED = 0x4000;

// Disconnect modes.
constexpr uint32_t LINEDISCONNECTMODE_NORMAL = 0x1;
constexpr uint32_t LINEDISCONNECTMODE_UNKNOWN = 0x2;
constexpr uint32_t LINEDISCONNECTMODE_REJECT = 0x4;
constexpr uint32_t LINEDISCONNECTMODE_PICKUP = 0x8;
constexpr uint32_t LINEDISCONNECTMODE_FORWARDED = 0x10;
constexpr uint32_t LINEDISCONNECTMODE_BUSY = 0x20;
constexpr uint32_t LINEDISCONNECTMODE_NOANSWER = 0x40;
constexpr uint32_t LINEDISCONNECTMODE_BADADDRESS = 0x80;
constexpr uint32_t LINEDISCONNECTMODE_UNREACHABLE = 0x100;
constexpr uint32_t LINEDISCONNECTMODE_CONGESTION = 0x200;
constexpr uint32_t LINEDISCONNECTMODE_INCOMPATIBLE = 0x400;
constexpr uint32_t LINEDISCONNECTMODE_UNAVAIL = 0x800;
constexpr uint32_t LINEDISCONNECTMODE_NODIALTONE = 0x1000;

constexpr uint32_t LINEMEDIAMODE_DATAMODEM = 0x10;
constexpr uint32_t LINECALLPRIVILEGE_MONITOR = 0x2;
constexpr uint32_t LINECALLPRIVILEGE_OWNER = 0x4;
constexpr uint32_t LINECALLPARAMFLAGS_IDLE = 0x2;

// One notification: the device is the line or call handle it concerns.
struct LineMessage {
  uint32_t device = 0;
  uint32_t message = 0;
  uint64_t callbackInstance = 0;
  uint64_t param1 = 0;
  uint64_t param2 = 0;
  uint64_t param3 = 0;
};

// LINEDEVCAPS: what callers read of it.
struct LineDevCaps {
  std::string lineName;
  uint32_t permanentLineId = 0;
  uint32_t mediaModes = 0;
};

// LINECALLPARAMS: the fields callers set; rates in bits per second.
struct LineCallParams {
  uint32_t minRate = 0;
  uint32_t maxRate = 0;
  uint32_t mediaMode = LINEMEDIAMODE_DATAMODEM;
  uint32_t callParamFlags = 0;
};

struct LineCallStatus {
  uint32_t callState = 0;
};

}  // namespace platform::telephony

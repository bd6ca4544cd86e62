#pragma once
// The root of the system's exception family: a message and an HRESULT-style code.
// Catch sites order handlers from the most derived kind to this base (see CatchLadders.h).

#include <cstdint>
#include <exception>
#include <string>

#include "platform/com/HResult.h"

class CGeneralException : public std::exception {
 public:
  CGeneralException(std::string message, HRESULT code)
      : m_message(std::move(message)), m_code(code) {}
  ~CGeneralException() override = default;

  const char* what() const noexcept override { return m_message.c_str(); }
  virtual std::string GetDescription() const { return m_message; }
  virtual void Reserved() {}

  HRESULT GetCode() const { return m_code; }

 private:
  std::string m_message;
  HRESULT m_code;
};

class CCommsException : public CGeneralException {
 public:
  CCommsException(std::string message, HRESULT code)
      : CGeneralException(std::move(message), code) {}
};

// The code of a send whose outcome is unknown, also as a transport plug-in's SendMessage
// answers it (an interface-defined failure code).
constexpr HRESULT kSendOutcomeUnknownError = static_cast<HRESULT>(0x80040201);

// A send whose outcome the device left unknown: the message was handed over (or partly so)
// and may have gone out. It must not be sent again.
class CSendOutcomeUnknownException : public CCommsException {
 public:
  CSendOutcomeUnknownException(std::string message, HRESULT code)
      : CCommsException(std::move(message), code) {}
};

class CHTTPException : public CGeneralException {
 public:
  CHTTPException(std::string message, HRESULT code) : CGeneralException(std::move(message), code) {}
};

class CProtocolException : public CGeneralException {
 public:
  CProtocolException(std::string message, HRESULT code, int32_t protocolError)
      : CGeneralException(std::move(message), code), m_protocolError(protocolError) {}
  int32_t GetProtocolError() const { return m_protocolError; }

 private:
  int32_t m_protocolError;
};

// A telephony failure; its code is always E_FAIL.
class CTAPIException : public CGeneralException {
 public:
  CTAPIException(std::string message, int32_t tapiError, int32_t tapiResultCode)
      : CGeneralException(std::move(message), E_FAIL),
        m_tapiError(tapiError),
        m_tapiResultCode(tapiResultCode) {}
  // message + " (TAPI Result Code: 0x<hex>, TAPI Error: <hex>)"
  std::string GetDescription() const override;
  int32_t GetTAPIError() const { return m_tapiError; }
  int32_t GetTAPIResultCode() const { return m_tapiResultCode; }

 private:
  int32_t m_tapiError;
  int32_t m_tapiResultCode;
};

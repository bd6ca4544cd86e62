#pragma once
// The source or destination of a message: its type (a SourceTypes value: 0 unknown, 1 object
// interface, 2 e-mail gateway), identifier (an e-mail address or phone number) and name.

#include <cstdint>
#include <string>

class CMessageEndpoint {
 public:
  CMessageEndpoint() = default;
  CMessageEndpoint(int32_t type, std::string id, std::string name)
      : m_nType(type), m_sId(std::move(id)), m_sName(std::move(name)) {}

  int32_t GetType() const { return m_nType; }
  const std::string& GetId() const { return m_sId; }
  const std::string& GetName() const { return m_sName; }
  void SetType(int32_t type) { m_nType = type; }
  void SetId(const std::string& id) { m_sId = id; }
  void SetName(const std::string& name) { m_sName = name; }

  bool operator==(const CMessageEndpoint&) const = default;

 private:
  int32_t m_nType = 0;
  std::string m_sId;
  std::string m_sName;
};
